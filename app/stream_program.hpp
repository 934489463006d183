// What the programs that read transport streams share: their command line, reading each input in
// large blocks, and the two output streams kept in the order of events.
#pragma once

#include "close_stdout.hpp"
#include "input_reading.hpp"
#include "interruption.hpp"
#include "network_input.hpp"
#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/json_lines.hpp>
#include <conditional_access/packet_format.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace stream_program {

// The higher status wins.
enum exit_status : int { clean = 0, faults_found = 1, trouble = 2 };

// The longest --stall, in seconds.
inline constexpr std::int64_t longest_stall = 3600;

// An operand: a file, "-" for standard input, or a network input with its parsed form (read once,
// when the command line is checked).
struct operand {
    const char* name;
    std::optional<network_input::network_operand> network;
};

struct command_line {
    bool json = false;
    conditional_access::packet_format format = conditional_access::packet_format::automatic;
    std::chrono::nanoseconds stall = std::chrono::seconds{1}; // of a network input
    std::optional<std::chrono::nanoseconds> stop_after;
    std::optional<std::chrono::nanoseconds> report_every; // of a program that makes reports
    std::vector<operand> operands; // standard input alone when none are given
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
};

// The help for the options after --json, and for the exit statuses, the same in every program.
// An option's value follows it after "=" or as the next argument; of an option given twice, the
// last one holds.
inline constexpr std::string_view shared_options_help =
    "  --packet-size=N, --packet-size N\n"
    "                   N is 188, 192 (a 4-byte header before each packet), 204 (16 bytes\n"
    "                   after each packet) or auto, the default: told from each input's\n"
    "                   first 16,384 bytes\n"
    "  --stall=SECONDS, --stall SECONDS\n"
    "                   a network input without a datagram for SECONDS (a positive decimal,\n"
    "                   at most 3600; 1 by default) has stalled: a fault, once per silence\n"
    "  --stop-after=SECONDS, --stop-after SECONDS\n"
    "                   end each input after SECONDS of reading (a positive decimal), as if\n"
    "                   it ended there\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "SIGINT or SIGTERM (Ctrl-C) ends the input being read as if it ended there: its output is\n"
    "completed, and no further input is read; a second one ends the program at once.\n"
    "\n";

inline constexpr std::string_view exit_status_help =
    "Exit status: 0 when every input was read to its end without a fault, 1 when a fault\n"
    "was reported, 2 when an input could not be read, the output could not be written or\n"
    "the command line was wrong.\n";

// Standard output and standard error are both buffered; each is flushed before the other is
// written to, so that in a terminal or a pipe that takes both they keep the order of events.
// Every write goes through these two.
inline bool stdout_written = false;
inline std::FILE* last_written = nullptr;

inline std::FILE* to_stdout()
{
    if (last_written == stderr) {
        std::fflush(stderr);
    }
    last_written = stdout;
    stdout_written = true;
    return stdout;
}

inline std::FILE* to_stderr()
{
    if (last_written == stdout) {
        std::fflush(stdout);
    }
    last_written = stderr;
    return stderr;
}

// Says `fault` of the input `input_name` on standard error, as "PROGRAM: NAME: byte OFFSET:
// REASON", REASON saying the PID as `said` tells.
inline void report_fault(
    const char* program, const char* input_name, const conditional_access::fault& fault,
    conditional_access::PID_in_reason said = conditional_access::PID_in_reason::but_section_checks)
{
    std::array<char, conditional_access::fault_reason_capacity> text{};
    const std::string_view reason = conditional_access::fault_reason(fault, text, said);
    std::fprintf(to_stderr(), "%s: %s: byte %llu: %.*s\n", program, input_name,
                 static_cast<unsigned long long>(fault.offset), static_cast<int>(reason.size()),
                 reason.data());
}

// A failed write to standard output ends the whole run: nothing more could be shown.
inline bool output_failed()
{
    return std::ferror(stdout) != 0;
}

// Standard error gets a buffer of its own, so that a stream with a fault in every packet does not
// cost a write(2) a line.
inline void buffer_stderr()
{
    static std::array<char, std::size_t{64} * 1024> buffer{};
    std::setvbuf(stderr, buffer.data(), _IOFBF, buffer.size());
}

inline std::optional<conditional_access::packet_format> packet_format_named(std::string_view name)
{
    using conditional_access::packet_format;
    if (name == "188") {
        return packet_format::size_188;
    }
    if (name == "192") {
        return packet_format::size_192;
    }
    if (name == "204") {
        return packet_format::size_204;
    }
    if (name == "auto") {
        return packet_format::automatic;
    }
    return std::nullopt;
}

// SECONDS written as a positive decimal (digits, then a point and digits or not), at most `most`
// seconds, in nanoseconds (a fraction finer than that rounded up); without `most`, a time beyond
// a billion seconds is taken as a billion, which no reading lasts.
inline std::optional<std::chrono::nanoseconds> seconds_named(std::string_view text,
                                                             std::optional<std::int64_t> most)
{
    constexpr std::int64_t per_second = 1'000'000'000;
    constexpr std::int64_t longest = 1'000'000'000;
    std::int64_t whole = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        whole = std::min(whole * 10 + (text[at] - '0'), longest + 1);
    }
    if (at == 0) {
        return std::nullopt;
    }
    std::int64_t fraction = 0;
    if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size()) {
            return std::nullopt;
        }
        std::int64_t scale = per_second;
        bool finer = false;
        for (++at; at < text.size(); ++at) {
            if (text[at] < '0' || text[at] > '9') {
                return std::nullopt;
            }
            scale /= 10;
            fraction += scale * (text[at] - '0');
            finer = finer || (scale == 0 && text[at] != '0');
        }
        fraction += finer ? 1 : 0;
    }
    if (most && (whole > *most || (whole == *most && fraction > 0))) {
        return std::nullopt;
    }
    const std::int64_t nanoseconds = std::min(whole, longest) * per_second + fraction;
    if (nanoseconds == 0) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds{nanoseconds};
}

// The usage line and the help, on standard output.
inline void print_help(const program_texts& texts)
{
    for (const std::string_view part : {texts.usage_line, texts.help_text, shared_options_help,
                                        texts.help_notes, exit_status_help}) {
        std::fwrite(part.data(), 1, part.size(), to_stdout());
    }
}

// The options, as getopt_long gives them.
enum option_name : int { help = 256, version, json, packet_size, stall, stop_after, report_every };

// A value refused: "BEFORE 'VALUE'AFTER".
struct refusal {
    const char* before;
    const char* after;
};

// Sets the option `name` that takes a value to `value`; gives the refusal of a wrong one.
inline std::optional<refusal> take_value(command_line& line, int name, std::string_view value)
{
    constexpr const char* positive = " (seconds: a positive decimal)";
    switch (name) {
    case packet_size:
        if (const std::optional<conditional_access::packet_format> format =
                packet_format_named(value)) {
            line.format = *format;
            return std::nullopt;
        }
        return refusal{"invalid packet size", " (188, 192, 204 or auto)"};
    case stall:
        if (const auto seconds = seconds_named(value, longest_stall)) {
            line.stall = *seconds;
            return std::nullopt;
        }
        return refusal{"invalid --stall", " (seconds: a positive decimal, at most 3600)"};
    case stop_after:
        line.stop_after = seconds_named(value, std::nullopt);
        return line.stop_after ? std::nullopt
                               : std::optional{refusal{"invalid --stop-after", positive}};
    default:
        line.report_every = seconds_named(value, std::nullopt);
        return line.report_every ? std::nullopt
                                 : std::optional{refusal{"invalid --report-every", positive}};
    }
}

// The command line, or the status to exit with at once: after --help or --version, printed on
// standard output, or after a wrong option, said with the usage line on standard error. Options
// take their values as --opt=V or --opt V and may stand anywhere before "--"; the first that ends
// the run decides, and of an option given twice the last one holds.
inline std::optional<command_line> read_command_line(std::span<char*> arguments,
                                                     const program_texts& texts, int& exit_now)
{
    // "PROGRAM: BEFORE 'ARGUMENT'AFTER", then the usage line.
    const auto refuse = [&](const char* before, std::string_view argument, const char* after) {
        std::fprintf(to_stderr(), "%s: %s '%.*s'%s\n%.*s", texts.name, before,
                     static_cast<int>(argument.size()), argument.data(), after,
                     static_cast<int>(texts.usage_line.size()), texts.usage_line.data());
        exit_now = trouble;
        return std::nullopt;
    };
    std::vector<option> options{
        {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},
        {"json", no_argument, nullptr, json},
        {"packet-size", required_argument, nullptr, packet_size},
        {"stall", required_argument, nullptr, stall},
        {"stop-after", required_argument, nullptr, stop_after},
    };
    if (texts.reports) {
        options.push_back({"report-every", required_argument, nullptr, report_every});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    command_line line;
    opterr = 0; // the refusals below say it in the program's words
    optind = 0; // GNU getopt starts afresh
    const int count = static_cast<int>(arguments.size());
    for (int got = 0;
         (got = getopt_long(count, arguments.data(), ":", options.data(), nullptr)) != -1;) {
        // The argument just taken, as written.
        const std::string_view written = arguments[static_cast<std::size_t>(optind - 1)];
        if (got == help || got == version) {
            if (got == help) {
                print_help(texts);
            } else {
                std::fprintf(to_stdout(), "%s %s\n", texts.name, texts.version);
            }
            exit_now = close_stdout(texts.name) ? clean : trouble;
            return std::nullopt;
        }
        if (got == json) {
            line.json = true;
        } else if (got == ':') {
            return refuse("option", written.substr(0, written.find('=')), " needs a value");
        } else if (got == '?') { // an unknown option, or a value given to one that takes none
            if (optopt != 0 && optopt < help) {
                const std::array<char, 2> short_option{'-', static_cast<char>(optopt)};
                return refuse("unknown option", {short_option.data(), short_option.size()}, "");
            }
            return refuse("unknown option", written, "");
        } else if (const std::optional<refusal> refused = take_value(line, got, optarg)) {
            return refuse(refused->before, optarg, refused->after);
        }
    }
    for (auto at = static_cast<std::size_t>(optind); at < arguments.size(); ++at) {
        line.operands.push_back({arguments[at], std::nullopt});
    }
    if (line.operands.empty()) {
        line.operands.push_back({"-", std::nullopt});
    }
    return line;
}

// The "file:NAME" line before the text output of each input, when there are two or more.
inline void print_file_line(const command_line& line, const char* input_name)
{
    if (!line.json && line.operands.size() >= 2) {
        std::fprintf(to_stdout(), "file:%s\n", input_name);
    }
}

using input_reading::reading;

// Says that the input `input_name` could not be opened or read, as "PROGRAM: NAME: REASON" on
// standard error and, with --json, as {"type":"error","file":NAME,"reason":REASON} on standard
// output, so that a script reading the objects knows the input was skipped.
inline void report_trouble(const char* program, const command_line& line, const char* input_name,
                           std::string_view reason)
{
    std::fprintf(to_stderr(), "%s: %s: %.*s\n", program, input_name,
                 static_cast<int>(reason.size()), reason.data());
    if (line.json) {
        conditional_access::print_error_json(input_name, reason, to_stdout());
    }
}

// Says, in text, where a signal ended the input `input_name`: "PROGRAM: NAME: interrupted at
// byte N", N the bytes taken.
inline void report_interruption(const char* program, const char* input_name, std::uint64_t bytes)
{
    std::fprintf(to_stderr(), "%s: %s: interrupted at byte %llu\n", program, input_name,
                 static_cast<unsigned long long>(bytes));
}

// Reads the input `input` (standard input for "-", a network input for udp:// or rtp://) until
// it ends, a signal interrupts it, --stop-after's time is up or standard output fails:
// calls `on_open` once it is open, `on_block` with each block (of a network input, each
// datagram's payload), `on_fault` with each fault of a network input's datagrams and stalls, and
// `on_report` with the time since its start of each report due by --report-every. A failure to
// open or read it is reported as report_trouble says.
template <typename On_open, typename On_block, typename On_fault, typename On_report>
reading read_input(const char* program, const command_line& line, const operand& input,
                   On_open&& on_open, On_block&& on_block, On_fault&& on_fault,
                   On_report&& on_report)
{
    const char* const input_name = input.name;
    const input_reading::timing times{line.stop_after, line.report_every};
    const auto failed = [] { return output_failed(); };
    if (!input.network) {
        const input_reading::outcome result =
            input_reading::read_input(input_name, times, on_open, on_block, on_report, failed);
        if (result.how == reading::failed) {
            report_trouble(program, line, input_name, std::strerror(result.error));
        }
        return result.how;
    }
    const char* failed_step = "";
    const int socket = network_input::open_network_input(*input.network, failed_step);
    const auto say_error = [&](const char* step, int error) {
        const std::string reason = std::string{step} + ": " + std::strerror(error);
        report_trouble(program, line, input_name, reason);
    };
    if (socket < 0) {
        say_error(failed_step, errno);
        return reading::failed;
    }
    on_open();
    conditional_access::datagram_reader reader{.framing = input.network->framing};
    const input_reading::outcome result = input_reading::read_socket(
        socket, reader, times, line.stall, on_block, on_fault, on_report, failed);
    close(socket);
    if (result.how == reading::failed) {
        say_error("cannot receive", result.error);
    }
    return result.how;
}

// Reads each network operand into its `network`: a wrong one is said with the usage line on
// standard error, before anything is read. Gives whether all are right.
inline bool read_network_operands(command_line& line, const program_texts& texts)
{
    for (operand& input : line.operands) {
        if (!network_input::is_network_operand(input.name)) {
            continue;
        }
        std::string why;
        input.network = network_input::read_network_operand(input.name, why);
        if (!input.network) {
            std::fprintf(to_stderr(), "%s: invalid network input '%s': %s\n%.*s", texts.name,
                         input.name, why.c_str(), static_cast<int>(texts.usage_line.size()),
                         texts.usage_line.data());
            return false;
        }
    }
    return true;
}

// The whole run of a stream program: its command line, then each input handed to `take_input`
// (its operand and the command line, giving its exit_status) until standard output fails or a
// signal interrupts one, then the close of standard output. Gives the exit status, the highest.
template <typename Take_input>
int run(std::span<char*> arguments, const program_texts& texts, Take_input&& take_input)
{
    buffer_stderr();
    int status = clean;
    std::optional<command_line> line = read_command_line(arguments, texts, status);
    if (!line) {
        return status;
    }
    if (!read_network_operands(*line, texts)) {
        return trouble;
    }
    interruption::install();
    for (const operand& input : line->operands) {
        status = std::max(status, int{take_input(input, *line)});
        if (output_failed() || interruption::interrupted()) {
            break; // nothing more can be printed, or is wanted
        }
    }
    return close_stdout(texts.name, stdout_written) ? status : trouble;
}

} // namespace stream_program
