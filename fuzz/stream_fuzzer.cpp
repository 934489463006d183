// libFuzzer entry for the stream layer: arbitrary bytes scanned as a transport stream, once as
// one block and once cut into blocks at sizes the input chooses itself. It checks that both
// scans give the same sections, faults and printed text, and that every section let through is
// whole and has a right CRC_32.
//
// Input layout: byte 0 is a count k (taken modulo 16); the next k bytes are block sizes (each
// byte b giving 1 + 4 b bytes, used in turn); the rest is the stream.
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/crc_32.hpp>
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Scan_record {
    std::vector<std::vector<std::uint8_t>> sections;
    std::vector<std::uint64_t> section_offsets;
    std::vector<ca::fault> faults;
    std::string printed;

    bool operator==(const Scan_record&) const = default;
};

// The stream handed over in blocks of the sizes given, in turn; one block when there are none.
Scan_record scan(ca::ca_section_scanner& scanner, std::span<const std::uint8_t> stream,
                 std::span<const std::size_t> block_sizes)
{
    ca::start_scan(scanner);
    Scan_record record;
    char* text = nullptr;
    std::size_t text_size = 0;
    std::FILE* out = open_memstream(&text, &text_size);
    require(out != nullptr);
    const auto on_section = [&](std::span<const std::uint8_t> section, std::uint64_t offset) {
        require(ca::crc_32(section) == 0 && !ca::check_ca_section(section).has_value());
        record.sections.emplace_back(section.begin(), section.end());
        record.section_offsets.push_back(offset);
        require(ca::print_section_by_descriptor_length(section, out));
    };
    const auto on_fault = [&](const ca::fault& fault) {
        std::array<char, ca::fault_reason_capacity> words{};
        require(!ca::fault_reason(fault, words).empty());
        record.faults.push_back(fault);
    };
    for (std::size_t at = 0, turn = 0; at < stream.size(); ++turn) {
        const std::size_t size =
            block_sizes.empty()
                ? stream.size()
                : std::min(block_sizes[turn % block_sizes.size()], stream.size() - at);
        // A block of exactly its size on the heap, so the address sanitizer sees any read past it.
        const std::vector<std::uint8_t> block(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                              stream.begin() +
                                                  static_cast<std::ptrdiff_t>(at + size));
        ca::scan_block(scanner, block, on_section, on_fault);
        at += size;
    }
    ca::finish_scan(scanner, on_section, on_fault);
    require(std::fclose(out) == 0);
    record.printed.assign(text, text_size);
    std::free(text); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto whole_scanner = std::make_unique<ca::ca_section_scanner>();
    static const auto cut_scanner = std::make_unique<ca::ca_section_scanner>();
    const std::span input{data, size};
    if (input.empty()) {
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(input[0] % 16U, input.size() - 1);
    std::vector<std::size_t> block_sizes;
    for (const std::uint8_t byte : input.subspan(1, count)) {
        block_sizes.push_back(1 + 4 * std::size_t{byte});
    }
    const std::span<const std::uint8_t> stream = input.subspan(1 + count);

    const Scan_record whole = scan(*whole_scanner, stream, {});
    require(scan(*cut_scanner, stream, block_sizes) == whole);
    return 0;
}
