// The command line of a stream program: its options, with the help they share, and its operands,
// files or network inputs, the network ones read before any input is.
#pragma once

#include "network_operand.hpp"

#include <conditional_access/packet_format.hpp>
#include <conditional_access/watched_conditions.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ca_programs {

// The higher status wins.
enum exit_status : int { clean = 0, faults_found = 1, trouble = 2 };

// The most datagrams --reorder holds.
inline constexpr std::size_t most_reordered = 1024;

// The longest --stall, in seconds.
inline constexpr std::int64_t longest_stall = 3600;

// The longest --limit, in seconds: a day.
inline constexpr std::int64_t longest_limit = 86'400;

// The most --threads.
inline constexpr std::size_t most_threads = 1024;

// The longest name of a channel.
inline constexpr std::size_t longest_channel_name = 64;

// An operand: a file, "-" for standard input, or a network input with its parsed form (read once,
// when the command line is checked); of a program that reads channels, with the channel's name.
struct operand {
    const char* name = nullptr; // the input, as given after NAME= if there is one
    std::optional<network_operand> network;
    std::string channel; // NAME, or the whole operand when it gives none
};

struct command_line {
    bool json = false;
    conditional_access::packet_format format = conditional_access::packet_format::automatic;
    std::size_t reorder = conditional_access::default_reorder_window; // RTP datagrams held
    // How long an input may stay silent: a network input 1 s unless given, a pipe or a terminal
    // only when given.
    std::optional<std::chrono::nanoseconds> stall;
    std::optional<std::chrono::nanoseconds> stop_after;
    std::optional<std::chrono::nanoseconds> report_every; // of a program that makes reports
    conditional_access::watch_limits limits;              // of a program that watches gaps
    std::vector<operand> operands; // standard input alone when none are given
    // Of a program that reads channels: its worker threads, and where it serves its metrics.
    std::optional<std::size_t> threads;
    std::optional<listen_address> listen;
};

// What each program says of itself. Its help is `help_text` (what it does, and --json), the
// options every stream program takes, `help_notes` (empty, or a paragraph and a blank line), and
// the exit statuses.
struct program_texts {
    const char* name;
    const char* version;
    std::string_view usage_line;
    std::string_view help_text;
    std::string_view help_notes;
    bool reports = false; // whether it takes --report-every
    bool limits = false;  // whether it takes --limit
    // Whether it reads its operands as channels, [NAME=]INPUT, one at least, and takes --threads
    // and --listen.
    bool channels = false;
};

// The notes of the help of both programs that map: the time base, and the faults found while
// reading and at the end.
inline constexpr std::string_view map_help_notes =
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

// SECONDS written as a positive decimal (digits, then a point and digits or not), at most `most`
// seconds, in nanoseconds (a fraction finer than that rounded up); without `most`, a time beyond
// a billion seconds is taken as a billion, which no reading lasts.
std::optional<std::chrono::nanoseconds> seconds_named(std::string_view text,
                                                      std::optional<std::int64_t> most);

// The text of --limit, KIND=SECONDS or KIND=off, KIND the fault of a watched condition, set in
// `limits`; false, setting nothing, when it is not of that form or SECONDS is above
// longest_limit. A limit finer than a tick of 27 MHz is rounded up to one.
bool take_limit(conditional_access::watch_limits& limits, std::string_view text);

// The command line, or the status to exit with at once: after --help or --version, printed on
// standard output, or after a wrong option or network operand, said with the usage line on
// standard error. Options take their values as --opt=V or --opt V and may stand anywhere before
// "--"; the first that ends the run decides, and of an option given twice the last one holds.
// Each network operand is read into its `network`, before anything is read. Of a program that
// reads channels, an operand is NAME=INPUT when the text before its first "=" is a channel name,
// else all of it is INPUT and names the channel; two channels of one name, an empty INPUT or
// standard input read twice are refused.
std::optional<command_line> read_command_line(std::span<char*> arguments,
                                              const program_texts& texts, int& exit_now);

// Whether `text` may name a channel: 1 to longest_channel_name characters of A-Z, a-z, 0-9, "_",
// "." and "-".
bool is_channel_name(std::string_view text);

// The "file:NAME" line before the text output of each input, when there are two or more.
void print_file_line(const command_line& line, const char* input_name);

} // namespace ca_programs
