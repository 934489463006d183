// The scanner over whole streams: what each stream of the table prints and reports, the same
// whichever way the stream is cut into blocks.
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/fault.hpp>

#include "fault_lines.hpp"
#include "stream_cases.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Defined outside the anonymous namespace so that googletest's unqualified lookup can find it for
// Stream_case; failure messages then show the case's name instead of a dump of its bytes.
void PrintTo(const Stream_case& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

namespace ca = conditional_access;

struct Scan_result {
    std::string out;
    std::vector<std::string> faults;

    // Compares the printed text and the fault list element by element, so a test that uses it
    // fixes the number, order and wording of the faults as well as the output.
    bool operator==(const Scan_result&) const = default;
};

// The stream handed over in blocks of `block_size` bytes (the last may be shorter).
Scan_result scan(std::span<const std::uint8_t> stream, std::size_t block_size,
                 ca::packet_format format = ca::packet_format::automatic,
                 ca::input_end end = ca::input_end::complete)
{
    // One scanner serves each call, across tests too. start_scan must therefore clear what the
    // last input left, or a later case would print or report something of an earlier one.
    static const auto scanner = std::make_unique<ca::ca_section_scanner>();
    ca::start_scan(*scanner, format);
    Scan_result result;
    // The section printer writes to a C stream, so the text is collected in a temporary one and
    // read back once the scan is over.
    const Temporary_stream out = make_temporary_stream();
    const auto on_section = [&out](std::span<const std::uint8_t> section, std::uint64_t) {
        ca::print_section_by_descriptor_length(section, out.get());
    };
    const auto on_fault = [&result](const ca::fault& fault) {
        result.faults.push_back(fault_line(fault));
    };
    // block_size must not be zero, or the loop would never advance; callers that pass the stream's
    // own size raise it to at least 1. An empty stream makes no scan_block call and goes straight
    // to finish_scan.
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        // The min shortens the last block: 376 bytes in blocks of 100 go in as 100, 100, 100 and
        // 76.
        ca::scan_block(*scanner, stream.subspan(at, std::min(block_size, stream.size() - at)),
                       on_section, on_fault);
    }
    // Takes both callbacks, as the end of the input can still bring out faults, such as a section
    // left unfinished. The output is read back after this call for that reason.
    ca::finish_scan(*scanner, on_section, on_fault, end);
    // The framer must have accounted for the whole input, however it was cut. This is a non-fatal
    // check in a helper, so a mismatch fails the calling test while the scan still returns its
    // result.
    EXPECT_EQ(scanner->framer.offset, stream.size());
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
    // The expectation comes from the table and not from a first scan in one block, so a mistake
    // common to both ways of cutting would still show.
    const Scan_result whole{GetParam().out, GetParam().faults};
    // The range runs past two packets (376 bytes), so blocks hold less than one packet, exactly
    // one at 188, and more than two at the top.
    for (std::size_t block_size = 1; block_size <= 400; ++block_size) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        // Fatal, so that a broken case stops at the smallest failing size instead of reporting
        // hundreds of them.
        ASSERT_EQ(scan(GetParam().stream, block_size), whole);
    }
}

// Where the reading was cut short, the last unit and the section in progress are dropped without
// a fault; what came whole before them is scanned as ever, and faults of the stream stand.
TEST(StreamScanCut, DropsTheIncompleteEndWithoutAFault)
{
    struct Cut_case {
        const char* name;
        Bytes stream;
        // Both lists hold the beginnings of the fault lines, not whole lines; they are matched
        // with starts_with below.
        std::vector<std::string> faults_at_the_end; // of the same stream read to its end
        std::vector<std::string> faults_when_cut;
    };
    // One packet of 188 bytes, which explains the offsets below: a second packet brings the end to
    // 376, and two more with one stray byte put the tail at 564 and the end at 565.
    const Bytes embedded = stream({stream_cases::starting(stream_cases::embedded())});
    for (const Cut_case& c : std::vector<Cut_case>{
             {"section in progress",
              embedded + stream({stream_cases::long_first(1)}),
              {"byte 376: input ends inside a section"},
              {}},
             {"part of a unit",
              embedded + Bytes(100, 0x47),
              {"byte 188: 100 bytes after the last whole packet"},
              {}},
             {"both, after a fault of the stream",
              embedded + stream({{.continuity_counter = 3}, stream_cases::long_first(4)}) +
                  Bytes(1, 0x47),
              {"byte 188: continuity_counter 3 after 0", "byte 564: 1 byte",
               "byte 565: input ends inside a section"},
              {"byte 188: continuity_counter 3 after 0"}},
         }) {
        SCOPED_TRACE(c.name);

        // The format is given, so detection plays no part in the comparison; the two scans differ
        // in nothing but how the input is said to end.
        const Scan_result complete = scan(c.stream, 100, ca::packet_format::size_188);
        const Scan_result cut =
            scan(c.stream, 100, ca::packet_format::size_188, ca::input_end::cut);

        EXPECT_EQ(cut.out, embedded_section_dump());
        EXPECT_EQ(complete.out, cut.out);
        // The sizes are checked fatally first because the loops below index the expected lists by
        // positions of the actual ones.
        ASSERT_EQ(complete.faults.size(), c.faults_at_the_end.size());
        ASSERT_EQ(cut.faults.size(), c.faults_when_cut.size());
        for (std::size_t at = 0; at < complete.faults.size(); ++at) {
            EXPECT_TRUE(complete.faults[at].starts_with(c.faults_at_the_end[at]))
                << complete.faults[at];
        }
        for (std::size_t at = 0; at < cut.faults.size(); ++at) {
            EXPECT_TRUE(cut.faults[at].starts_with(c.faults_when_cut[at])) << cut.faults[at];
        }
    }
}

// Rows of whole packets, each packet in a unit of 192 or 204 bytes, give the same sections and
// the same faults, at the offsets of the units.
TEST_P(StreamScan, GivesTheSameInUnitsOf192And204)
{
    const Bytes& stream = GetParam().stream;
    // Faults are picked out by their wording, so rewording those messages in the scanner would
    // change which cases are skipped here. Their offsets need not lie on a packet boundary, which
    // the conversion below relies on.
    const bool sync_faults = std::any_of(
        GetParam().faults.begin(), GetParam().faults.end(), [](const std::string& fault) {
            return fault.find("sync") != std::string::npos ||
                   fault.find("after the last whole packet") != std::string::npos;
        });
    if (stream.size() % 188 != 0 || sync_faults) {
        GTEST_SKIP() << "not made of whole packets alone";
    }
    for (const auto& [unit_size, format] : {std::pair{192U, ca::packet_format::size_192},
                                            std::pair{204U, ca::packet_format::size_204}}) {
        SCOPED_TRACE(testing::Message() << unit_size << "-byte units");
        Scan_result expected{GetParam().out, {}};
        for (const std::string& fault : GetParam().faults) {
            // "byte OFFSET: ..." at a packet's offset, or at the input's length.
            const std::size_t colon = fault.find(':');
            // "byte " takes five characters: in "byte 376: ..." the colon is at 8, so three
            // characters from position 5 give 376.
            const std::size_t offset = std::stoul(fault.substr(5, colon - 5));
            // Dividing first gives the packet's index, then the unit size gives its new place: 376
            // / 188 is 2, so 384 in 192-byte units and 408 in 204-byte ones. An offset at the
            // input's length converts the same way.
            expected.faults.push_back("byte " + std::to_string(offset / 188 * unit_size) +
                                      fault.substr(colon));
        }
        const Bytes units = in_units(stream, unit_size);

        EXPECT_EQ(scan(units, std::max<std::size_t>(1, units.size()), format), expected);
        // 97 divides neither unit size, so the cuts fall at shifting places within the units.
        EXPECT_EQ(scan(units, 97, format), expected);
    }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StreamScan, testing::ValuesIn(stream_cases::all()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

struct Format_case {
    const char* name;
    // What the scan is told, which may be automatic; the stream's real unit size is fixed by how
    // the row builds its bytes.
    ca::packet_format format;
    Bytes stream;
    Scan_result result;
};

void PrintTo(const Format_case& c, std::ostream* out)
{
    *out << c.name;
}

// Sync faults in units of 192 and 204 bytes, where the extra bytes move the resync points.
std::vector<Format_case> format_cases()
{
    const Bytes e = stream_cases::embedded();
    // Faults are placed at the start of the unit, not at the byte that was wrong. In the second
    // row the unit is due at 192 and its sync byte four bytes later, at 196, yet the fault says
    // byte 192. In the first two rows the section begun before the loss is never printed.
    return {
        {"SyncLostAndRegainedIn204",
         ca::packet_format::size_204,
         in_units(stream({stream_cases::long_first()}), 204) + Bytes(5, 0x00) +
             in_units(stream({stream_cases::starting(e, 9)}), 204),
         {embedded_section_dump(), {"byte 204: lost sync: 0x00 where the sync byte 0x47 was due"}}},
        {"SyncLostInsideAnExtraHeaderOf192",
         ca::packet_format::size_192,
         in_units(stream({stream_cases::long_first()}), 192) + Bytes{0x00, 0x00} +
             in_units(stream({stream_cases::starting(e, 9)}), 192),
         {embedded_section_dump(), {"byte 192: lost sync: 0x10 where the sync byte 0x47 was due"}}},
        {"ShortTailOf192",
         ca::packet_format::size_192,
         in_units(stream({stream_cases::starting(e)}), 192) + Bytes(100, 0x00),
         {embedded_section_dump(), {"byte 192: 100 bytes after the last whole packet"}}},
        {"NotATransportStreamIn204",
         ca::packet_format::size_204,
         Bytes(1000, 'a'),
         {"",
          {"byte 0: lost sync: 0x61 where the sync byte 0x47 was due",
           "byte 1000: no transport packet in 1000 bytes"}}},
        {"DetectedFrom204ByteUnits",
         ca::packet_format::automatic,
         in_units(stream({stream_cases::starting(e),
                          {.PID = 0x100},
                          {.PID = 0x100},
                          stream_cases::long_first(1),
                          stream_cases::long_second(2)}),
                  204),
         {embedded_section_dump() + stream_cases::long_section_dump(), {}}},
    };
}

class FormatScan : public testing::TestWithParam<Format_case> {};

TEST_P(FormatScan, FollowsTheRulesInUnitsOfEachFormat)
{
    // 203 is one byte short of a 204-byte unit, and 100000 is longer than any of these streams, so
    // it hands each over in one block.
    for (const std::size_t block_size : {1U, 50U, 203U, 100000U}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        EXPECT_EQ(scan(GetParam().stream, block_size, GetParam().format), GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatScan, testing::ValuesIn(format_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// Nothing of one input carries over into the next once the scan starts again.
TEST(StreamScanRestart, ForgetsTheInputBefore)
{
    // A section printed, one in progress, and a partial packet, all left behind.
    const Bytes first =
        stream({stream_cases::starting(stream_cases::embedded()), stream_cases::long_first(1)}) +
        Bytes(7, 0x47);
    const Bytes second = stream({stream_cases::starting(stream_cases::embedded(), 3)});
    // The result is dropped on purpose: this scan is run for the state it leaves in the scanner
    // that scan() shares between calls.
    scan(first, 50);

    EXPECT_EQ(scan(second, 50), (Scan_result{embedded_section_dump(), {}}));
}

} // namespace
