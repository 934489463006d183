// The program entry of ca_stream_map: the command line, then each input read in large blocks as a
// channel, which prints the map of its conditional access that the library makes, as text or as
// one JSON object, with every fault.
#include "project_version.hpp"
#include <ca_programs/channel.hpp>
#include <ca_programs/stream_program.hpp>

#include <cstddef>
#include <span>
#include <string_view>

namespace {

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

// Maps one input to its end, as a channel of its own; nothing carries over from the input before.
program::exit_status map_input(const program::operand& given, const program::command_line& line)
{
    program::channel input{given, line, program_name, program::channel_voice::map};
    if (!input.open()) {
        return input.status();
    }
    program::reading_room room;
    return input.read_to_the_end(room);
}

} // namespace

int main(int argc, char** argv)
{
    return program::run(
        std::span{argv, static_cast<std::size_t>(argc)},
        {program_name, project_version, usage_line, help_text, program::map_help_notes, true, true},
        map_input);
}
