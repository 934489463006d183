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
    "                     [--] [FILE]...\n";

constexpr std::string_view help_text =
    "Map the conditional access of MPEG-2 transport streams: which CA systems protect which\n"
    "programs, on which PIDs their ECMs (in the PMTs) and EMMs (in the CAT) come, and what\n"
    "flowed on every PID, with the names of the CA systems, the kinds of the streams and the\n"
    "programs' services from the SDT. Each fault goes to standard error, those of the whole\n"
    "input after the map. With no FILE, or when FILE is -, read standard input.\n"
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
    "The checks of absence need the stream's duration, from its PCRs: a missing PAT or PMT\n"
    "and scrambled packets without a CAT from 0.5 s on, ECM PIDs without packets from 5 s,\n"
    "EMM PIDs from 60 s. The PCRs of the PID whose steps sum to the longest time also give\n"
    "the clock, at a constant bitrate, of the figures in time and of the checks of a PAT or\n"
    "PMT missing for more than 0.5 s; PCRs more than 40 ms apart, or more than 100 ms without\n"
    "discontinuity_indicator, and ECMs not renewed between two parity changes of a stream are\n"
    "faults too.\n"
    "\n";

ca::stream_mapper mapper;

// The faults found while reading, held in a temporary file until the map that ends with them
// is printed: there may be one a packet.
struct fault_spool {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file{nullptr, &std::fclose};
    std::uint64_t faults = 0;
    bool failed = false;

    void add(const ca::fault& fault)
    {
        if (!file && !failed) {
            file.reset(std::tmpfile());
            if (!file) {
                const int error = errno;
                std::fprintf(program::to_stderr(),
                             "%s: cannot make a temporary file for the faults: %s\n", program_name,
                             std::strerror(error));
                failed = true;
            }
        }
        if (file) {
            ca::print_stream_map_json_fault(fault, faults == 0, file.get());
        }
        ++faults;
    }

    // Copies what was held to `out`; false when it cannot be read back whole.
    bool copy_to(std::FILE* out) const
    {
        if (!file) {
            return !failed;
        }
        if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
            return false;
        }
        std::array<char, std::size_t{64} * 1024> chunk{};
        for (std::size_t got = 0;
             (got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
            std::fwrite(chunk.data(), 1, got, out);
        }
        return std::ferror(file.get()) == 0;
    }
};

// Prints the report due `at` since the start of the input `input`: the map so far, without the
// checks of its end, with the faults found since the report before.
void print_report(const char* input, const program::command_line& line, program::clock::duration at,
                  std::vector<ca::fault>& faults_since)
{
    const ca::stream_map map = ca::make_stream_map(mapper);
    std::FILE* const out = program::to_stdout();
    if (line.json) {
        ca::print_stream_map_json_start("report", input, map, false, out);
        bool first = true;
        for (const ca::fault& fault : faults_since) {
            ca::print_stream_map_json_fault(fault, first, out);
            first = false;
        }
        ca::print_stream_map_json_end(out);
    } else {
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        std::fprintf(out, "report at %lld.%03lld s\n", static_cast<long long>(milliseconds / 1000),
                     static_cast<long long>(milliseconds % 1000));
        ca::print_stream_map(map, out);
    }
    faults_since.clear();
}

// Maps one input to its end; nothing carries over from the input before.
program::exit_status map_input(const program::operand& given, const program::command_line& line)
{
    const char* const input = given.name;
    const bool json = line.json;
    fault_spool spool;
    ca::fault_summary summary{};
    // In text each fault is said as it is found; the JSON reports carry them.
    std::vector<ca::fault> faults_since_report;
    const bool reports_hold_faults = json && line.report_every;
    const auto on_fault = [&](const ca::fault& fault) {
        ca::count_fault(summary, fault);
        if (json) {
            spool.add(fault);
        } else {
            program::report_fault(program_name, input, fault, ca::PID_in_reason::always);
        }
        if (reports_hold_faults) {
            faults_since_report.push_back(fault);
        }
    };
    ca::start_map(mapper, line.format);
    const program::reading read =
        program::read_input(program_name, line, given,
                            {
                                .opened = [&] { program::print_file_line(line, input); },
                                .take_bytes =
                                    [&](std::span<const std::uint8_t> block) {
                                        ca::map_block(mapper, block, on_fault);
                                    },
                                .take_fault = on_fault,
                                .report =
                                    [&](program::clock::duration at) {
                                        print_report(input, line, at, faults_since_report);
                                    },
                            });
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
        std::FILE* const out = program::to_stdout();
        ca::print_stream_map_json_start("map", input, map, interrupted, out);
        if (!spool.copy_to(out)) {
            // The object is left unfinished: a script must not take it for the whole map.
            std::fputc('\n', out);
            program::report_trouble(program_name, line.json, input, "the faults could not be held");
            return program::trouble;
        }
        bool first = spool.faults == 0;
        for (const ca::fault& fault : found_at_the_end) {
            ca::print_stream_map_json_fault(fault, first, out);
            first = false;
        }
        ca::print_stream_map_json_end(out);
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
    return program::run(std::span{argv, static_cast<std::size_t>(argc)},
                        {program_name, project_version, usage_line, help_text, help_notes, true},
                        map_input);
}
