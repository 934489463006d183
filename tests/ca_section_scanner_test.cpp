// The scanner over whole streams: what each stream of the table prints and reports, the same
// whichever way the stream is cut into blocks.
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/fault.hpp>

#include "stream_cases.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

void PrintTo(const Stream_case& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

namespace ca = conditional_access;

struct Scan_result {
    std::string out;
    std::vector<std::string> faults;

    bool operator==(const Scan_result&) const = default;
};

std::string fault_line(const ca::fault& fault)
{
    std::array<char, ca::fault_reason_capacity> text{};
    return "byte " + std::to_string(fault.offset) + ": " +
           std::string{ca::fault_reason(fault, text)};
}

// The stream handed over in blocks of `block_size` bytes (the last may be shorter).
Scan_result scan(std::span<const std::uint8_t> stream, std::size_t block_size)
{
    static const auto scanner = std::make_unique<ca::ca_section_scanner>();
    ca::start_scan(*scanner);
    Scan_result result;
    const Temporary_stream out = make_temporary_stream();
    const auto on_section = [&out](std::span<const std::uint8_t> section, std::uint64_t) {
        ca::print_section_by_descriptor_length(section, out.get());
    };
    const auto on_fault = [&result](const ca::fault& fault) {
        result.faults.push_back(fault_line(fault));
    };
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        ca::scan_block(*scanner, stream.subspan(at, std::min(block_size, stream.size() - at)),
                       on_section, on_fault);
    }
    ca::finish_scan(*scanner, on_section, on_fault);
    result.out = text_of(out.get());
    return result;
}

class StreamScan : public testing::TestWithParam<Stream_case> {};

TEST_P(StreamScan, PrintsTheSectionsAndReportsTheFaults)
{
    const Scan_result result =
        scan(GetParam().stream, std::max<std::size_t>(1, GetParam().stream.size()));

    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.faults, GetParam().faults);
}

TEST_P(StreamScan, GivesTheSameInBlocksOfEverySize)
{
    const Scan_result whole{GetParam().out, GetParam().faults};
    for (std::size_t block_size = 1; block_size <= 400; ++block_size) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        ASSERT_EQ(scan(GetParam().stream, block_size), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamScan, testing::ValuesIn(stream_cases::all()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// Nothing of one input carries over into the next once the scan starts again.
TEST(StreamScanRestart, ForgetsTheInputBefore)
{
    // A section printed, one in progress, and a partial packet, all left behind.
    const Bytes first =
        stream({stream_cases::starting(stream_cases::embedded()), stream_cases::long_first(1)}) +
        Bytes(7, 0x47);
    const Bytes second = stream({stream_cases::starting(stream_cases::embedded(), 3)});
    scan(first, 50);

    EXPECT_EQ(scan(second, 50), (Scan_result{embedded_section_dump(), {}}));
}

} // namespace
