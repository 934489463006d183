/*
 * Turns the arguments of a program into a command_line, or into an exit status when the program
 * should stop at once. read_command_line() builds the option table from the program's texts, lets
 * getopt_long walk the arguments, and passes options with values to take_value(). What remains
 * become operands: take_operands() cuts off channel names first, then parses network addresses. A
 * refusal on the way prints its reason and the usage line on standard error and sets the status to
 * trouble. The help is put together from shared pieces and those of the program. getopt_long keeps
 * its state in globals, so parsing belongs on one thread.
 */
#include <ca_programs/command_line.hpp>

#include <ca_programs/close_stdout.hpp>
#include <ca_programs/output.hpp>
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <getopt.h>
#include <initializer_list>
#include <string>

namespace ca_programs {

namespace {

// The help for the options after --json, and for the exit statuses, the same in every program.
// An option's value follows it after "=" or as the next argument; of an option given twice, the
// last one holds.
constexpr std::string_view shared_options_help =
    "  --packet-size=N, --packet-size N\n"
    "                   N is 188, 192 (a 4-byte header before each packet), 204 (16 bytes\n"
    "                   after each packet) or auto, the default: told from each input's\n"
    "                   first 16,384 bytes\n"
    "  --reorder=N, --reorder N\n"
    "                   after a gap in the RTP sequence, hold up to N datagrams (0 to 1024,\n"
    "                   32 by default) until the missing ones come, to put them in order;\n"
    "                   past N, the missing ones are lost\n"
    "  --stall=SECONDS, --stall SECONDS\n"
    "                   an input with nothing to read for SECONDS (a positive decimal, at\n"
    "                   most 3600) has stalled: a fault, once per silence; a network input\n"
    "                   after 1 s without it, a pipe or a terminal only with it, a file never\n"
    "  --stop-after=SECONDS, --stop-after SECONDS\n"
    "                   end each input after SECONDS of reading (a positive decimal), as if\n"
    "                   it ended there\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n";

// What signals and floods of faults do, to a program that reads its inputs one after another and
// to one that reads channels at once.
constexpr std::string_view inputs_help =
    "SIGINT or SIGTERM (Ctrl-C) ends the input being read as if it ended there: its output is\n"
    "completed, and no further input is read. The same signal again within a second is the\n"
    "same request (timeout(1) sends it twice); any later one ends the program at once.\n"
    "\n"
    "Of each kind of fault of a network input's datagrams, and of stalls, at most 10 are\n"
    "written in each second; the others are counted, and said once the second has passed.\n"
    "\n";
constexpr std::string_view channels_help =
    "SIGINT or SIGTERM (Ctrl-C) ends every channel still read as if its input ended there:\n"
    "their maps are printed in the order of the operands. The same signal again within a\n"
    "second is the same request (timeout(1) sends it twice); any later one ends the program\n"
    "at once.\n"
    "\n"
    "Of each kind of fault of a channel's datagrams, and of stalls, at most 10 are written in\n"
    "each second; the others are counted, and said once the second has passed.\n"
    "\n";

constexpr std::string_view exit_status_help =
    "Exit status: 0 when every input was read to its end without a fault, 1 when a fault\n"
    "was reported, 2 when an input could not be read, the output could not be written or\n"
    "the command line was wrong.\n";

// The match is exact: "0188" or "Auto" gives nothing, which take_value() turns into a refusal.
std::optional<conditional_access::packet_format> packet_format_named(std::string_view name)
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

// A whole number written in decimal digits, at most `most`.
std::optional<std::size_t> count_named(std::string_view text, std::size_t most)
{
    // Six digits at most keep the sum under 1,000,000, so it cannot overflow. Leading zeros count
    // towards the six: "000032" is 32, "0000032" is refused. A sign or a space is refused too.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t count = 0;
    for (const char digit : text) {
        count = count * 10 + static_cast<std::size_t>(digit - '0');
    }
    return count <= most ? std::optional{count} : std::nullopt;
}

constexpr std::string_view limit_help =
    "  --limit=KIND=SECONDS, --limit KIND=SECONDS\n"
    "                   the longest a gap of the fault KIND may last (a positive decimal, at\n"
    "                   most 86400), or off not to check it; of one KIND the last holds.\n"
    "                   KIND, its default and the default's source:\n";

// Written by length, since a string_view need not end in a zero byte.
void print_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), to_stdout());
}

// The rows of limit_help, one per watched condition: its fault, its default in seconds.
void print_limit_rows()
{
    for (const conditional_access::watched_condition& row :
         conditional_access::watched_conditions) {
        const std::string_view name = conditional_access::fault_kind_name(row.kind);
        // Every default is a whole number of milliseconds; their zeros after the point are left
        // out.
        const std::uint64_t milliseconds = row.limit / 27'000U;
        // Starts as all zeros, so a default of whole seconds leaves an empty string and nothing
        // follows the digits of the seconds.
        std::array<char, 16> fraction{};
        if (milliseconds % 1000U != 0) {
            std::snprintf(fraction.data(), fraction.size(), ".%03u",
                          static_cast<unsigned>(milliseconds % 1000U));
            // Goes back from the last of the three digits: ".100" becomes ".1" and ".050" becomes
            // ".05". It stops before the point because the remainder is not 0, so one digit at
            // least is not '0'.
            for (std::size_t end = 3; fraction[end] == '0'; --end) {
                fraction[end] = '\0';
            }
        }
        // A limit of 2,700,000 ticks is 100 ms, and prints as "0.1".
        std::array<char, 40> seconds{};
        std::snprintf(seconds.data(), seconds.size(), "%llu%s",
                      static_cast<unsigned long long>(milliseconds / 1000U), fraction.data());
        std::fprintf(to_stdout(), "                     %-24.*s %5s s  %.*s\n",
                     static_cast<int>(name.size()), name.data(), seconds.data(),
                     static_cast<int>(row.source.size()), row.source.data());
    }
}

// The usage line and the help, on standard output.
void print_help(const program_texts& texts)
{
    // The order matters to the reader: the program's own options end its help text, and the shared
    // options carry on that list before the paragraphs on signals and exit statuses.
    print_text(texts.usage_line);
    print_text(texts.help_text);
    // limit_help ends in a colon, so its rows must come straight after it.
    if (texts.limits) {
        print_text(limit_help);
        print_limit_rows();
    }
    for (const std::string_view part :
         {shared_options_help, texts.channels ? channels_help : inputs_help, texts.help_notes,
          exit_status_help}) {
        print_text(part);
    }
}

// The options, as getopt_long gives them.
enum option_name : int {
    // Starts above every value of a char, so that no option can be mistaken for the ':' and '?'
    // that getopt_long returns; read_command_line() also tells short options from long ones by
    // this bound.
    help = 256,
    version,
    json,
    packet_size,
    reorder,
    stall,
    stop_after,
    report_every,
    limit,
    threads,
    listen
};

// A value refused: "BEFORE 'VALUE'AFTER".
struct refusal {
    // `before` points to a string literal, while `after` owns its text because the refusal of
    // --listen is composed at run time.
    const char* before;
    std::string after;
};

// Sets the option `name` that takes a value to `value`; gives the refusal of a wrong one.
std::optional<refusal> take_value(command_line& line, int name, std::string_view value)
{
    constexpr const char* positive = " (seconds: a positive decimal)";
    // A field is set only from a value that parsed, or is left empty along with a refusal, which
    // ends the whole reading.
    switch (name) {
    case packet_size:
        if (const std::optional<conditional_access::packet_format> format =
                packet_format_named(value)) {
            line.format = *format;
            return std::nullopt;
        }
        return refusal{"invalid packet size", " (188, 192, 204 or auto)"};
    case reorder:
        // 0 is accepted here: no datagram is then held back to wait for a missing one.
        if (const std::optional<std::size_t> datagrams = count_named(value, most_reordered)) {
            line.reorder = *datagrams;
            return std::nullopt;
        }
        return refusal{"invalid --reorder", " (datagrams: a whole number from 0 to 1024)"};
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
    case threads:
        // count_named() has no lower bound, so 0 is turned away here.
        if (const std::optional<std::size_t> count = count_named(value, most_threads);
            count && *count > 0) {
            line.threads = *count;
            return std::nullopt;
        }
        return refusal{"invalid --threads", " (a whole number from 1 to 1024)"};
    case listen: {
        std::string why;
        line.listen = read_listen_address(value, why);
        if (line.listen) {
            return std::nullopt;
        }
        return refusal{"invalid --listen", " ([ADDRESS]:PORT: " + why + ")"};
    }
    case limit:
        // Changes the limits in place, so options for different KINDs add up while a later one for
        // the same KIND replaces the earlier.
        if (take_limit(line.limits, value)) {
            return std::nullopt;
        }
        return refusal{"invalid --limit",
                       " (KIND=SECONDS or KIND=off, KIND the fault of a gap, SECONDS a positive "
                       "decimal at most 86400: see --help)"};
    default:
        // What is left is report_every, as the caller deals with help, version, json and getopt's
        // own answers itself. A new option with a value needs its own case, or it would be stored
        // here.
        line.report_every = seconds_named(value, std::nullopt);
        return line.report_every ? std::nullopt
                                 : std::optional{refusal{"invalid --report-every", positive}};
    }
}

// Reads each network operand into its `network`: a wrong one is said with the usage line on
// standard error, before anything is read. Gives whether all are right.
bool read_network_operands(command_line& line, const program_texts& texts)
{
    // Stops at the first wrong operand, so one refusal is said at most. Files and "-" are passed
    // over and keep an empty `network`.
    for (operand& input : line.operands) {
        if (!is_network_operand(input.name)) {
            continue;
        }
        std::string why;
        input.network = read_network_operand(input.name, why);
        if (!input.network) {
            std::fprintf(to_stderr(), "%s: invalid network input '%s': %s\n%.*s", texts.name,
                         input.name, why.c_str(), static_cast<int>(texts.usage_line.size()),
                         texts.usage_line.data());
            return false;
        }
    }
    return true;
}

// Cuts each operand into its channel's name and its input, as NAME=INPUT when the text before
// its first "=" is a name; gives what is wrong with them, or nothing.
std::optional<std::string> name_channels(std::vector<operand>& operands)
{
    if (operands.empty()) {
        return "no channel given: give one [NAME=]INPUT at least";
    }
    // Points into `operands`, which is not resized in this function.
    const operand* reads_stdin = nullptr;
    for (operand& given : operands) {
        const std::string_view whole = given.name;
        if (const std::size_t equals = whole.find('=');
            equals != std::string_view::npos && is_channel_name(whole.substr(0, equals))) {
            given.channel = whole.substr(0, equals);
            // The rest of the operand: still the end of its C string.
            given.name = whole.substr(equals + 1).data();
        }
        const std::string_view input = given.name;
        // "news=" has a valid name but leaves nothing to read.
        if (input.empty()) {
            return "no INPUT after '" + given.channel + "='";
        }
        // Compares with the operands before this one only: those after it are not cut yet, and
        // will be compared when their turn comes. The same file may be read twice under two names,
        // as in "x=a.ts y=a.ts".
        for (const operand& other : operands) {
            if (&other == &given) {
                break;
            }
            if (other.channel == given.channel) {
                return "two channels named '" + given.channel + "'";
            }
        }
        // "a=- b=-" gets here with different names, yet both would take bytes from the one stream.
        if (input == "-") {
            if (reads_stdin != nullptr) {
                return "standard input read by two channels, '" + reads_stdin->channel + "' and '" +
                       given.channel + "'";
            }
            reads_stdin = &given;
        }
    }
    return std::nullopt;
}

} // namespace

// The allowed characters leave out "=", "/" and ":", which is what lets name_channels() tell a
// name from the start of a path or an address.
bool is_channel_name(std::string_view text)
{
    constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
    return !text.empty() && text.size() <= longest_channel_name &&
           text.find_first_not_of(allowed) == std::string_view::npos;
}

// Reads digits with an optional fraction into nanoseconds: "1.5" gives 1,500,000,000. Gives
// nothing for text of another form, for zero, or for more than `most` seconds.
std::optional<std::chrono::nanoseconds> seconds_named(std::string_view text,
                                                      std::optional<std::int64_t> most)
{
    constexpr std::int64_t per_second = 1'000'000'000;
    constexpr std::int64_t longest = 1'000'000'000;
    std::int64_t whole = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Held at one above `longest`, so that any number of digits stays within 64 bits and still
        // compares as too long.
        whole = std::min(whole * 10 + (text[at] - '0'), longest + 1);
    }
    // A digit is needed before the point, and the test below wants one after it: ".5" and "5." are
    // both refused.
    if (at == 0) {
        return std::nullopt;
    }
    std::int64_t fraction = 0;
    if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size()) {
            return std::nullopt;
        }
        // Each digit is worth a tenth of the one before: 100,000,000 ns for the first, 1 for the
        // ninth. After that the scale is 0, and `finer` only remembers whether a later digit was
        // not '0'.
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
        // Rounds up, so "0.0000000001" is 1 ns and not a refused zero, and "3600.0000000001" is
        // still seen to be over a limit of 3600.
        fraction += finer ? 1 : 0;
    }
    if (most && (whole > *most || (whole == *most && fraction > 0))) {
        return std::nullopt;
    }
    // Without `most`, a longer time is cut to 1,000,000,000 s and not refused. In nanoseconds that
    // is about 10^18, which fits in 64 bits.
    const std::int64_t nanoseconds = std::min(whole, longest) * per_second + fraction;
    if (nanoseconds == 0) {
        return std::nullopt;
    }
    return std::chrono::nanoseconds{nanoseconds};
}

// Takes KIND=SECONDS or KIND=off. When it gives false, the limits are as they were, because
// nothing is stored until the whole text has proved right.
bool take_limit(conditional_access::watch_limits& limits, std::string_view text)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    const conditional_access::watched_condition* const row =
        conditional_access::watched_condition_named(text.substr(0, equals));
    if (row == nullptr) {
        return false;
    }
    std::optional<std::uint64_t>& limit = limits.ticks[static_cast<std::size_t>(row->condition)];
    const std::string_view seconds = text.substr(equals + 1);
    // An empty limit means that the condition is not checked; "off" is tried first because
    // seconds_named() would refuse it.
    if (seconds == "off") {
        limit = std::nullopt;
        return true;
    }
    // 0.5 s is 500,000,000 ns and becomes 13,500,000 ticks. The rounding up below makes even 1 ns
    // one tick, so that no accepted limit turns into 0.
    const std::optional<std::chrono::nanoseconds> given = seconds_named(seconds, longest_limit);
    if (!given) {
        return false;
    }
    // 27 ticks in each 1000 ns, rounded up; a day's worth stays far inside 64 bits.
    limit = (static_cast<std::uint64_t>(given->count()) * 27U + 999U) / 1000U;
    return true;
}

namespace {

// The long options of the program of `texts`, ended as getopt_long wants.
std::vector<option> options_of(const program_texts& texts)
{
    // The null third field makes getopt_long return the fourth, the option_name, instead of
    // storing it somewhere.
    std::vector<option> options{
        {"help", no_argument, nullptr, help},
        {"version", no_argument, nullptr, version},
        {"json", no_argument, nullptr, json},
        {"packet-size", required_argument, nullptr, packet_size},
        {"reorder", required_argument, nullptr, reorder},
        {"stall", required_argument, nullptr, stall},
        {"stop-after", required_argument, nullptr, stop_after},
    };
    // An option that the program does not offer is left out of the table, so getopt_long reports
    // it as unknown.
    if (texts.reports) {
        options.push_back({"report-every", required_argument, nullptr, report_every});
    }
    if (texts.limits) {
        options.push_back({"limit", required_argument, nullptr, limit});
    }
    if (texts.channels) {
        options.push_back({"threads", required_argument, nullptr, threads});
        options.push_back({"listen", required_argument, nullptr, listen});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// Takes the operands `given` into `line`: channels named, or standard input when there is none
// and the program reads no channels; each network operand read. False, the refusal said, when
// one is wrong.
bool take_operands(command_line& line, std::span<char*> given, const program_texts& texts)
{
    // Name and channel both begin as the whole operand; only name_channels() may part them.
    for (char* operand : given) {
        line.operands.push_back({operand, std::nullopt, operand});
    }
    if (texts.channels) {
        if (const std::optional<std::string> wrong = name_channels(line.operands)) {
            std::fprintf(to_stderr(), "%s: %s\n%.*s", texts.name, wrong->c_str(),
                         static_cast<int>(texts.usage_line.size()), texts.usage_line.data());
            return false;
        }
    } else if (line.operands.empty()) {
        line.operands.push_back({"-", std::nullopt, "-"});
    }
    return read_network_operands(line, texts);
}

} // namespace

// An empty result means that the program should exit with `exit_now`; when a command line is
// given, `exit_now` is left untouched.
std::optional<command_line> read_command_line(std::span<char*> arguments,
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
    const std::vector<option> options = options_of(texts);
    command_line line;
    opterr = 0; // the refusals below say it in the program's words
    optind = 0; // GNU getopt starts afresh
    const int count = static_cast<int>(arguments.size());
    // The short option string has no letters, so only long options exist. Its leading colon makes
    // getopt_long return ':' for a missing value, which is then told apart from the '?' of an
    // unknown option.
    for (int got = 0;
         (got = getopt_long(count, arguments.data(), ":", options.data(), nullptr)) != -1;) {
        // The argument just taken, as written.
        const std::string_view written = arguments[static_cast<std::size_t>(optind - 1)];
        // Acts as soon as it is met: a wrong option before it has already been refused, and one
        // after it is not looked at.
        if (got == help || got == version) {
            if (got == help) {
                print_help(texts);
            } else {
                std::fprintf(to_stdout(), "%s %s\n", texts.name, texts.version);
            }
            // The close shows whether the text really went out; on a full disk, for example, the
            // status is trouble.
            exit_now = close_stdout(texts.name) ? clean : trouble;
            return std::nullopt;
        }
        if (got == json) {
            line.json = true;
        } else if (got == ':') {
            return refuse("option", written.substr(0, written.find('=')), " needs a value");
        } else if (got == '?') { // an unknown option, or a value given to one that takes none
            // optopt holds the letter of an unknown short option, 0 for an unknown long one, and
            // the option_name of one given a value it does not take. The letter is used because
            // inside "-xy" optind has not moved on yet, and `written` would be the argument
            // before.
            if (optopt != 0 && optopt < help) {
                const std::array<char, 2> short_option{'-', static_cast<char>(optopt)};
                return refuse("unknown option", {short_option.data(), short_option.size()}, "");
            }
            return refuse("unknown option", written, "");
        } else if (const std::optional<refusal> refused = take_value(line, got, optarg)) {
            return refuse(refused->before, optarg, refused->after.c_str());
        }
    }
    // getopt_long leaves optind at the first operand, past a "--". GNU getopt moves operands
    // behind the options, so they may be mixed on the command line unless POSIXLY_CORRECT is set.
    if (!take_operands(line, arguments.subspan(static_cast<std::size_t>(optind)), texts)) {
        exit_now = trouble;
        return std::nullopt;
    }
    return line;
}

void print_file_line(const command_line& line, const char* input_name)
{
    // A single input needs no heading to tell it from others, and a line of plain text would break
    // the JSON output.
    if (!line.json && line.operands.size() >= 2) {
        std::fprintf(to_stdout(), "file:%s\n", input_name);
    }
}

} // namespace ca_programs
