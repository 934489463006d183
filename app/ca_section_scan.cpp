// The program entry of ca_section_scan: the command line, reading each input in large blocks,
// and printing the conditional access sections and faults the library finds in them, as text or
// as JSON Lines.
#include "project_version.hpp"
#include <ca_programs/output.hpp>
#include <ca_programs/stream_program.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/json_lines.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

namespace ca = conditional_access;
namespace program = ca_programs;

constexpr const char* program_name = "ca_section_scan";

constexpr std::string_view usage_line =
    "Usage: ca_section_scan [--help] [--version] [--json] [--packet-size=N] [--reorder=N]\n"
    "                       [--stall=SECONDS] [--stop-after=SECONDS] [--] [FILE]...\n";

constexpr std::string_view help_text =
    "Print the conditional access sections (table_id 0x01 on PID 0x0001) carried in\n"
    "MPEG-2 transport streams, one field a line, and each fault in them on standard error.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "A FILE udp://[SOURCE@]ADDRESS:PORT[?interface=NAME], or rtp:// of the same form, is a\n"
    "network input, read until SIGINT, SIGTERM or --stop-after.\n"
    "\n"
    "  --json           print JSON Lines on standard output instead: one object a line for\n"
    "                   each section, each fault and the end of each input, e.g.\n"
    "                   "
    "{\"type\":\"section\",\"file\":\"cat.ts\",\"offset\":0,\"PID\":1,\"table_id\":1,...}\n"
    "                   "
    "{\"type\":\"fault\",\"file\":\"cut.ts\",\"offset\":940,\"fault\":\"short_tail\",\n"
    "                    \"PID\":null,\"reason\":\"60 bytes after the last whole packet\"}\n";

ca::ca_section_scanner scanner;

// Scans one input to its end; nothing carries over from the input before.
program::exit_status scan_input(const program::operand& given, const program::command_line& line)
{
    const char* const input = given.name;
    const bool json = line.json;
    ca::scan_totals totals{};
    const auto on_section = [&](std::span<const std::uint8_t> section_bytes, std::uint64_t offset) {
        ++totals.sections;
        if (json) {
            ca::print_section_json(input, offset, ca::ca_section_PID, section_bytes,
                                   program::to_stdout());
        } else {
            ca::print_section_by_descriptor_length(section_bytes, program::to_stdout());
        }
    };
    const auto on_fault = [&](const ca::fault& fault) {
        ++totals.faults;
        if (json) {
            ca::print_fault_json(input, fault, program::to_stdout());
        } else {
            program::report_fault(program_name, input, fault);
        }
    };
    // The reading's own faults (a network input's) are written at most so many a second; the
    // others are counted, then said together.
    const auto take_reading_fault = [&](const ca::fault& fault, bool write) {
        if (write) {
            on_fault(fault);
        } else {
            ++totals.faults;
        }
    };
    const auto take_suppressed = [&](ca::fault_kind kind, std::uint64_t count) {
        if (json) {
            ca::print_suppressed_json(input, kind, count, program::to_stdout());
        } else {
            program::report_suppressed(program_name, input, kind, count);
        }
    };
    const auto opened = [&] { program::print_file_line(line, input); };
    const auto take_bytes = [&](std::span<const std::uint8_t> block) {
        ca::scan_block(scanner, block, on_section, on_fault);
    };
    ca::start_scan(scanner, line.format);
    const program::reading read = program::read_input(
        program_name, line, given,
        {opened, take_bytes, take_reading_fault, take_suppressed, program::no_reports});
    using program::reading;
    if (read == reading::failed || read == reading::stopped) {
        return program::trouble;
    }
    const bool interrupted = read == reading::interrupted;
    ca::finish_scan(scanner, on_section, on_fault,
                    read == reading::to_the_end ? ca::input_end::complete : ca::input_end::cut);
    if (json) {
        totals.format = scanner.framer.format;
        totals.bytes = scanner.framer.offset;
        totals.packets = scanner.framer.packets;
        ca::print_end_json(input, totals, interrupted, program::to_stdout());
    } else if (interrupted) {
        program::report_interruption(program_name, input, scanner.framer.offset);
    }
    return totals.faults > 0 ? program::faults_found : program::clean;
}

} // namespace

int main(int argc, char** argv)
{
    return program::run(std::span{argv, static_cast<std::size_t>(argc)},
                        {program_name, project_version, usage_line, help_text, {}}, scan_input);
}
