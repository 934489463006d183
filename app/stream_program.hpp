// What the programs that read transport streams share: their command line, reading each input in
// large blocks, and the two output streams kept in the order of events.
#pragma once

#include "close_stdout.hpp"
#include <conditional_access/fault.hpp>
#include <conditional_access/packet_format.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace stream_program {

// The higher status wins.
enum exit_status : int { clean = 0, faults_found = 1, trouble = 2 };

struct command_line {
    bool json = false;
    conditional_access::packet_format format = conditional_access::packet_format::automatic;
    std::vector<const char*> operands; // standard input alone when none are given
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
};

// The help for the options after --json, and for the exit statuses, the same in every program.
inline constexpr std::string_view shared_options_help =
    "  --packet-size=N  N is 188, 192 (a 4-byte header before each packet), 204 (16 bytes\n"
    "                   after each packet) or auto, the default: told from each input's\n"
    "                   first 16,384 bytes\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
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

inline bool is_option(std::string_view argument)
{
    return argument.size() > 1 && argument.front() == '-';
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

// The value of --packet-size when the argument at `at` is that option: after its "=", or the next
// argument, `at` then moving on to it (past the end when there is none).
inline std::optional<std::string_view> packet_size_given(std::span<char*> arguments,
                                                         std::size_t& at)
{
    constexpr std::string_view option = "--packet-size";
    const std::string_view argument = arguments[at];
    if (argument.starts_with(option) && argument.substr(option.size()).starts_with('=')) {
        return argument.substr(option.size() + 1);
    }
    if (argument != option) {
        return std::nullopt;
    }
    ++at;
    return at < arguments.size() ? std::string_view{arguments[at]} : std::string_view{};
}

// The usage line and the help, on standard output.
inline void print_help(const program_texts& texts)
{
    for (const std::string_view part : {texts.usage_line, texts.help_text, shared_options_help,
                                        texts.help_notes, exit_status_help}) {
        std::fwrite(part.data(), 1, part.size(), to_stdout());
    }
}

// The command line, or the status to exit with at once: after --help or --version, printed on
// standard output, or after a wrong option, said with the usage line on standard error. Options
// may stand anywhere before "--", and the first that ends the run decides.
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
    command_line line;
    bool options_end = false;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (options_end || !is_option(argument)) {
            line.operands.push_back(arguments[at]);
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--help") {
            print_help(texts);
            exit_now = close_stdout(texts.name) ? clean : trouble;
            return std::nullopt;
        } else if (argument == "--version") {
            std::fprintf(to_stdout(), "%s %s\n", texts.name, texts.version);
            exit_now = close_stdout(texts.name) ? clean : trouble;
            return std::nullopt;
        } else if (argument == "--json") {
            line.json = true;
        } else if (const std::optional<std::string_view> size = packet_size_given(arguments, at)) {
            if (at == arguments.size()) {
                return refuse("option", argument, " needs a value");
            }
            const std::optional<conditional_access::packet_format> format =
                packet_format_named(*size);
            if (!format) {
                return refuse("invalid packet size", *size, " (188, 192, 204 or auto)");
            }
            line.format = *format;
        } else {
            return refuse("unknown option", argument, "");
        }
    }
    if (line.operands.empty()) {
        line.operands.push_back("-");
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

// Where the whole input went: read to its end, or not (the reason said on standard error).
enum class reading { to_the_end, failed, stopped };

// Reads the input `name` (standard input for "-") to its end in large blocks: calls `on_open`
// once it is open, then `on_block` with each block; stops early when standard output fails. A
// failure to open or read it is said on standard error as "PROGRAM: NAME: REASON".
template <typename On_open, typename On_block>
reading read_input(const char* program, const char* input_name, On_open&& on_open,
                   On_block&& on_block)
{
    // Blocks that still fit the processor's caches, read as cat reads.
    static std::array<std::uint8_t, std::size_t{256} * 1024> block{};
    const bool is_stdin = std::strcmp(input_name, "-") == 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode that way
    const int input = is_stdin ? STDIN_FILENO : open(input_name, O_RDONLY | O_CLOEXEC);
    const auto fail = [&] {
        const int error = errno;
        std::fprintf(to_stderr(), "%s: %s: %s\n", program, input_name, std::strerror(error));
        return reading::failed;
    };
    if (input < 0) {
        return fail();
    }
    on_open();
    posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    reading result = reading::to_the_end;
    while (true) {
        const ssize_t got = read(input, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = fail();
            break;
        }
        if (got == 0) {
            break;
        }
        on_block(std::span{block}.first(static_cast<std::size_t>(got)));
        if (output_failed()) {
            result = reading::stopped;
            break;
        }
    }
    if (!is_stdin) {
        close(input);
    }
    return result;
}

// The whole run of a stream program: its command line, then each input handed to `take_input`
// (its name and the command line, giving its exit_status) until standard output fails, then the
// close of standard output. Gives the exit status, the highest.
template <typename Take_input>
int run(std::span<char*> arguments, const program_texts& texts, Take_input&& take_input)
{
    buffer_stderr();
    int status = clean;
    const std::optional<command_line> line = read_command_line(arguments, texts, status);
    if (!line) {
        return status;
    }
    for (const char* input : line->operands) {
        status = std::max(status, int{take_input(input, *line)});
        if (output_failed()) {
            break; // nothing more can be printed
        }
    }
    return close_stdout(texts.name, stdout_written) ? status : trouble;
}

} // namespace stream_program
