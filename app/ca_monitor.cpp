// The program entry of ca_monitor: the command line, then every channel read at once on worker
// threads, each mapped as ca_stream_map maps its input, its faults said as they are found and
// its map when it ends; at a signal, the maps of the channels still read in the order of the
// operands.
#include "project_version.hpp"
#include <ca_programs/channel.hpp>
#include <ca_programs/channel_threads.hpp>
#include <ca_programs/close_stdout.hpp>
#include <ca_programs/command_line.hpp>
#include <ca_programs/interruption.hpp>
#include <ca_programs/metrics_endpoint.hpp>
#include <ca_programs/output.hpp>
#include <ca_programs/snapshot_board.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace program = ca_programs;

constexpr const char* program_name = "ca_monitor";

constexpr std::string_view usage_line =
    "Usage: ca_monitor [--help] [--version] [--json] [--threads=N] [--packet-size=N]\n"
    "                  [--reorder=N] [--stall=SECONDS] [--stop-after=SECONDS]\n"
    "                  [--report-every=SECONDS] [--limit=KIND=SECONDS]...\n"
    "                  [--listen=[ADDRESS]:PORT] [--]\n"
    "                  [NAME=]INPUT...\n";

constexpr std::string_view help_text =
    "Watch many channels of MPEG-2 transport streams at once, each mapped as ca_stream_map\n"
    "maps its input: its conditional access, what flowed on every PID, and every fault.\n"
    "An INPUT is a file, - for standard input, or a network input\n"
    "udp://[SOURCE@]ADDRESS:PORT[?interface=NAME], or rtp:// of the same form. NAME=INPUT\n"
    "names its channel NAME (1 to 64 of A-Z a-z 0-9 _ . -); else the INPUT names it. Every\n"
    "channel is read at the same time: a file or a pipe to its end at full speed, a network\n"
    "input until SIGINT, SIGTERM or --stop-after. Each fault goes to standard output as it\n"
    "is found, \"CHANNEL: byte OFFSET: REASON\", and each channel's map when it ends, under\n"
    "a line \"CHANNEL: map\". A channel that cannot be read is said on standard error; the\n"
    "others go on.\n"
    "\n"
    "  --json           print one JSON object a line on standard output instead: each fault\n"
    "                   as found, {\"type\":\"fault\",\"channel\":\"news\",\"time\":T,...}, T\n"
    "                   the time it was found (UTC), and the map of each channel with its\n"
    "                   faults, {\"type\":\"map\",\"channel\":\"news\",...,\"faults\":[...]}\n"
    "  --threads=N, --threads N\n"
    "                   read the channels on N threads (1 to 1024), by default one for each\n"
    "                   processor, at most one for each channel\n"
    "  --report-every=SECONDS, --report-every SECONDS\n"
    "                   while a channel is read, print its map so far every SECONDS (a\n"
    "                   positive decimal) since its start, with the faults found since the\n"
    "                   report before and without the checks of the input's end: in text\n"
    "                   under a line \"CHANNEL: report at T s\", in JSON as\n"
    "                   {\"type\":\"report\",\"channel\":...}\n"
    "  --listen=[ADDRESS]:PORT, --listen [ADDRESS]:PORT\n"
    "                   serve the channels' metrics at http://ADDRESS:PORT/metrics in the\n"
    "                   Prometheus text format: ADDRESS an IPv4 address, an IPv6 one in\n"
    "                   brackets, or none for every address; without it no port is opened\n";

// The threads asked for, or one for each processor.
std::size_t threads_of(const program::command_line& line)
{
    if (line.threads) {
        return *line.threads;
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace

int main(int argc, char** argv)
{
    int status = program::clean;
    const std::optional<program::command_line> line =
        program::read_command_line(std::span{argv, static_cast<std::size_t>(argc)},
                                   {.name = program_name,
                                    .version = project_version,
                                    .usage_line = usage_line,
                                    .help_text = help_text,
                                    .help_notes = program::map_help_notes,
                                    .reports = true,
                                    .limits = true,
                                    .channels = true},
                                   status);
    if (!line) {
        return status;
    }
    program::install_interruption();
    // Each scrape builds and frees megabytes of families and text: kept by the allocator for the
    // next scrape instead of being given back and faulted in again each time.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    program::snapshot_board board{line->operands.size()};
    // The metrics are served before anything is read, so that a port that cannot be listened on
    // stops the program at once, as a wrong option does.
    program::metrics_endpoint endpoint;
    if (line->listen) {
        std::string why;
        endpoint = program::start_metrics_endpoint(
            *line->listen, [&board] { return board.latest(); }, project_version, why);
        if (endpoint == nullptr) {
            std::fprintf(stderr, "%s: cannot listen on %s: %s\n", program_name,
                         program::listen_text(*line->listen).c_str(), why.c_str());
            return program::trouble;
        }
    }
    std::vector<std::unique_ptr<program::channel>> channels;
    std::vector<program::channel*> each;
    for (const program::operand& given : line->operands) {
        channels.push_back(std::make_unique<program::channel>(given, *line, program_name,
                                                              program::channel_voice::monitor));
        each.push_back(channels.back().get());
    }
    // Every channel is on the board from the start, one that cannot be opened as down.
    for (std::size_t slot = 0; slot < channels.size(); ++slot) {
        channels[slot]->open();
        board.publish(slot, channels[slot]->snapshot());
    }
    program::read_channels(each, threads_of(*line), board);
    // What a signal left, in the order of the operands.
    for (std::size_t slot = 0; slot < channels.size(); ++slot) {
        if (!channels[slot]->ended()) {
            channels[slot]->end({program::reading::interrupted});
            board.publish(slot, channels[slot]->snapshot());
        }
        status = std::max(status, int{channels[slot]->status()});
    }
    return program::close_stdout(program_name, program::stdout_written()) ? status
                                                                          : program::trouble;
}
