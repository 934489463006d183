// libFuzzer entry for the stream layer: arbitrary bytes scanned as a transport stream in the
// packet format the input chooses, once as one block and once cut into blocks at sizes the input
// chooses itself. It checks that both scans give the same sections, faults, printed text and JSON
// objects, frame the same number of units with the same format and end at the input's length,
// that every section let through is whole and has a right CRC_32, and that after each input the
// scanner scans an empty input as a new one does.
//
// Input layout: byte 0 holds, from bit 0: a count k in bits 0 to 2; in bit 3, that the CRC_32 of
// each section lying in one packet is set right (set_crc_32s in fuzz_support.hpp); the packet
// format in bits 4 and 5 (0 automatic, 1 188, 2 192, 3 204); in bit 6, that the first block is
// 16,384 bytes longer than its size says, so that it holds a whole detection window; in bit 7,
// that the stream is its bytes repeated, the last copy whole, until it is longer than the
// detection window. The next k bytes are block sizes (each byte b giving 1 + 4 b bytes, used in
// turn); the rest is the stream. With no block sizes the cut scan is one block too.
#include "fuzz_support.hpp"

#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/crc_32.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/json_lines.hpp>
#include <conditional_access/packet_format.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ca = conditional_access;
using fuzz_support::require;

struct Scan_record {
    std::vector<std::vector<std::uint8_t>> sections;
    std::vector<std::uint64_t> section_offsets;
    std::vector<ca::fault> faults;
    ca::packet_format format = ca::packet_format::automatic; // the framer's, at the end
    std::uint64_t packets = 0;
    std::uint64_t offset = 0;
    std::string printed; // the text and the JSON objects, in the order of events

    bool operator==(const Scan_record&) const = default;
};

constexpr std::string_view file_name = "fuzz.ts";

// The stream handed over in blocks of the sizes given, in turn; one block when there are none.
Scan_record scan(ca::ca_section_scanner& scanner, const fuzz_support::Cut_input& input,
                 std::span<const std::size_t> block_sizes, std::size_t first_block_extra)
{
    ca::start_scan(scanner, input.format);
    Scan_record record;
    fuzz_support::Memory_stream out;
    const auto on_section = [&](std::span<const std::uint8_t> section, std::uint64_t offset) {
        require(ca::crc_32(section) == 0 && !ca::check_ca_section(section).has_value());
        record.sections.emplace_back(section.begin(), section.end());
        record.section_offsets.push_back(offset);
        require(ca::print_section_by_descriptor_length(section, out.get()));
        ca::print_section_json(file_name, offset, scanner.gatherer.PID, section, out.get());
    };
    const auto on_fault = [&](const ca::fault& fault) {
        std::array<char, ca::fault_reason_capacity> words{};
        require(!ca::fault_reason(fault, words).empty());
        record.faults.push_back(fault);
        ca::print_fault_json(file_name, fault, out.get());
    };
    fuzz_support::for_each_block(input.stream, block_sizes, first_block_extra,
                                 [&](std::span<const std::uint8_t> block) {
                                     ca::scan_block(scanner, block, on_section, on_fault);
                                 });
    ca::finish_scan(scanner, on_section, on_fault);
    record.format = scanner.framer.format;
    record.packets = scanner.framer.packets;
    record.offset = scanner.framer.offset;
    ca::print_end_json(file_name,
                       {.format = record.format,
                        .bytes = record.offset,
                        .packets = record.packets,
                        .sections = record.sections.size(),
                        .faults = record.faults.size()},
                       out.get());
    record.printed = out.text();
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto whole_scanner = std::make_unique<ca::ca_section_scanner>();
    static const auto cut_scanner = std::make_unique<ca::ca_section_scanner>();
    // The scan of an empty input, made while the scanner is new.
    static const Scan_record nothing = scan(*whole_scanner, {}, {}, 0);
    const fuzz_support::Cut_input input = fuzz_support::read_cut_input({data, size});

    const Scan_record whole = scan(*whole_scanner, input, {}, 0);
    // start_scan leaves nothing of the input before that an empty input would show.
    require(scan(*whole_scanner, {}, {}, 0) == nothing);
    // The format given, or the one the input's first bytes tell; the framer stands at the end.
    require(whole.format == (input.format == ca::packet_format::automatic
                                 ? ca::detect_packet_format(input.stream)
                                 : input.format));
    require(whole.offset == input.stream.size());
    require(whole.packets <= input.stream.size() / ca::unit_size(whole.format));
    require(scan(*cut_scanner, input, input.block_sizes, input.first_block_extra) == whole);
    return 0;
}
