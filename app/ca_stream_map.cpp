// The program entry of ca_stream_map: the command line, reading each input in large blocks, and
// printing the map of its conditional access that the library makes, as text or as one JSON
// object, with every fault.
#include "project_version.hpp"
#include <ca_programs/output.hpp>
#include <ca_programs/stream_program.hpp>
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace {

namespace ca = conditional_access;
namespace program = ca_programs;

constexpr const char* program_name = "ca_stream_map";

constexpr std::string_view usage_line =
    "Usage: ca_stream_map [--help] [--version] [--json] [--packet-size=N] [--reorder=N]\n"
    "                     [--stall=SECONDS] [--stop-after=SECONDS] [--report-every=SECONDS]\n"
    "                     [--limit=KIND=SECONDS]... [--] [FILE]...\n";

constexpr std::string_view help_text =
    "Map the conditional access of MPEG-2 transport streams: which CA systems protect which\n"
    "programs, on which PIDs their ECMs (in the PMTs) and EMMs (in the CAT) come, and what\n"
    "flowed on every PID, with the names of the CA systems, the kinds of the streams and the\n"
    "programs' services from the SDT. Each fault goes to standard error as it is found,\n"
    "those only the whole input shows after the map. With no FILE, or when FILE is -, read\n"
    "standard input.\n"
    "A FILE udp://[SOURCE@]ADDRESS:PORT[?interface=NAME], or rtp:// of the same form, is a\n"
    "network input, read until SIGINT, SIGTERM or --stop-after.\n"
    "\n"
    "  --json           print one JSON object a line on standard output instead, the map of\n"
    "                   each input with its faults:\n"
    "                   "
    "{\"type\":\"map\",\"file\":\"a.ts\",\"packet_size\":188,...,\"faults\":[...]}\n"
    "  --report-every=SECONDS, --report-every SECONDS\n"
    "                   while an input is read, print the map so far every SECONDS (a\n"
    "                   positive decimal) since its start, with the faults found since the\n"
    "                   report before and without the checks of the input's end: in text\n"
    "                   under a line \"report at T s\", in JSON as {\"type\":\"report\",...}\n";

constexpr std::string_view help_notes =
    "Time is that of the time base, the first PID whose PCRs step by 100 ms at most: each\n"
    "step between two of its PCRs lasts what the PCRs say, and the bytes inside it their\n"
    "share, so that a stream of varying bitrate is timed as it plays (a constant bitrate\n"
    "gives the figures of its mean rate, within a tick). At each of its PCRs and at the end\n"
    "of the input, a gap longer than its limit is a fault, once per gap: between PAT, PMT\n"
    "or SDT sections, between ECM sections and ECM changes on each ECM PID, between parity\n"
    "changes of a scrambled stream, PCRs of each PCR_PID, packets of each elementary\n"
    "stream, and PTSs of each stream with clear PES. Continuity and transport errors are\n"
    "checked on every PID, a PCR jump without discontinuity_indicator at each PCR_PID's\n"
    "PCRs, a scrambled stream that goes clear at its packet, and ECMs not renewed between\n"
    "two parity changes. A PAT or PMT missing, scrambled packets without a CAT (0.5 s),\n"
    "ECM PIDs without packets (5 s) and EMM PIDs without packets (60 s) are faults of the\n"
    "whole input, found once it lasted that long.\n"
    "\n";

// Made before main with its containers empty, which allocates nothing.
ca::stream_mapper mapper; // NOLINT(cert-err58-cpp)

// The faults of a JSON object, held until it is printed: the first 10,000 of them, and past
// those a count by kind, so that a feed watched for months holds no more.
struct kept_faults {
    static constexpr std::size_t most = 10'000;

    std::vector<ca::fault> faults;
    ca::fault_summary not_kept{};

    void add(const ca::fault& fault)
    {
        if (faults.size() < most) {
            faults.push_back(fault);
        } else {
            ca::count_fault(not_kept, fault);
        }
    }

    // Prints them as the JSON object's faults, and ends the object.
    void print_and_end(std::FILE* out) const
    {
        bool first = true;
        for (const ca::fault& fault : faults) {
            ca::print_stream_map_json_fault(fault, first, out);
            first = false;
        }
        ca::print_stream_map_json_end(not_kept, out);
    }
};

// Prints the report due `at` since the start of the input `input`: the map so far, every byte
// taken counted, without the checks of its end, with the faults found since the report before.
void print_report(const char* input, const program::command_line& line, program::clock::duration at,
                  kept_faults& faults_since)
{
    ca::stream_map map = ca::make_stream_map(mapper);
    // Every byte taken so far, as the map at an interruption counts them.
    map.bytes = ca::bytes_taken(mapper.framer);
    std::FILE* const out = program::to_stdout();
    if (line.json) {
        ca::print_stream_map_json_report_start(input, std::chrono::system_clock::now(), map, out);
        faults_since.print_and_end(out);
    } else {
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        std::fprintf(out, "report at %lld.%03lld s\n", static_cast<long long>(milliseconds / 1000),
                     static_cast<long long>(milliseconds % 1000));
        ca::print_stream_map(map, out);
    }
    faults_since = {};
}

// Maps one input to its end; nothing carries over from the input before.
program::exit_status map_input(const program::operand& given, const program::command_line& line)
{
    const char* const input = given.name;
    const bool json = line.json;
    ca::fault_summary summary{};
    // In text each fault is said as it is found; in JSON the map, and each report, carry them.
    kept_faults kept;
    kept_faults since_report;
    const bool reports_hold_faults = json && line.report_every;
    const auto take_fault = [&](const ca::fault& fault, bool write) {
        ca::count_fault(summary, fault);
        if (json) {
            kept.add(fault);
        } else if (write) {
            program::report_fault(program_name, input, fault, ca::PID_in_reason::always);
        }
        if (reports_hold_faults) {
            since_report.add(fault);
        }
    };
    const auto on_fault = [&](const ca::fault& fault) { take_fault(fault, true); };
    // In text, the reading's own faults (a network input's) are written at most so many a
    // second, the others said together; the JSON objects hold them all.
    const auto take_suppressed = [&](ca::fault_kind kind, std::uint64_t count) {
        if (!json) {
            program::report_suppressed(program_name, input, kind, count);
        }
    };
    const auto opened = [&] { program::print_file_line(line, input); };
    const auto take_bytes = [&](std::span<const std::uint8_t> block) {
        ca::map_block(mapper, block, on_fault);
    };
    const auto report = [&](program::clock::duration at) {
        print_report(input, line, at, since_report);
    };
    ca::start_map(mapper, line.format, line.limits);
    const program::reading read = program::read_input(
        program_name, line, given, {opened, take_bytes, take_fault, take_suppressed, report});
    using program::reading;
    if (read == reading::failed || read == reading::stopped) {
        return program::trouble;
    }
    const bool interrupted = read == reading::interrupted;
    ca::finish_map(mapper, on_fault,
                   read == reading::to_the_end ? ca::input_end::complete : ca::input_end::cut);
    const ca::stream_map map = ca::make_stream_map(mapper);
    const std::vector<ca::fault> found_at_the_end = ca::check_stream_map(map);
    for (const ca::fault& fault : found_at_the_end) {
        ca::count_fault(summary, fault);
    }
    if (json) {
        for (const ca::fault& fault : found_at_the_end) {
            kept.add(fault);
        }
        std::FILE* const out = program::to_stdout();
        ca::print_stream_map_json_start("map", input, map, interrupted, out);
        kept.print_and_end(out);
    } else {
        ca::print_stream_map(map, program::to_stdout());
        for (const ca::fault& fault : found_at_the_end) {
            program::report_fault(program_name, input, fault, ca::PID_in_reason::always);
        }
        ca::print_fault_summary(summary, program::to_stdout());
        if (interrupted) {
            program::report_interruption(program_name, input, mapper.framer.offset);
        }
    }
    return summary.kinds_counted > 0 ? program::faults_found : program::clean;
}

} // namespace

int main(int argc, char** argv)
{
    return program::run(
        std::span{argv, static_cast<std::size_t>(argc)},
        {program_name, project_version, usage_line, help_text, help_notes, true, true}, map_input);
}
