// ca_stream_map run as a child process: the map of a file and of a pipe written in small random
// pieces, as text and as JSON, in each packet format, and the command line.
#include "ca_stream_map_path.hpp"
#include "child_process.hpp"
#include "example_streams.hpp"
#include "scratch_folder.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace map_streams;

Program_run map(const std::vector<std::string>& arguments,
                const std::optional<Piped_input>& input = std::nullopt,
                Stdout stdout_goes_to = Stdout::captured)
{
    return run_program(ca_stream_map_path, arguments, stdout_goes_to, input);
}

constexpr std::string_view usage_line =
    "Usage: ca_stream_map [--help] [--version] [--json] [--packet-size=N] [--reorder=N]\n"
    "                     [--stall=SECONDS] [--stop-after=SECONDS] [--report-every=SECONDS]\n"
    "                     [--limit=KIND=SECONDS]... [--] [FILE]...\n";

struct Program_case {
    const char* name;
    Bytes stream;
};

void PrintTo(const Program_case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Program_case> program_cases()
{
    const Bytes whole = whole_stream(6000 * millisecond);
    return {
        {"WholeStream", whole},
        {"TwoPrograms", example_streams::two_programs()},
        {"SyncLostInTheMiddle", slice(whole, 0, 1000) + slice(whole, 1100)},
        {"WrongTableIdOnTheCATPID", whole + packet_of(0x0001, PAT_section({{1, PMT_1}}), 1)},
        {"In204ByteUnits", in_units(whole, 204)},
        {"ECMStallingIn204ByteUnits",
         in_units(crypto_periods({0, 1, 1, 2, 3}, {5, 6, 7, 8, 9}), 204)},
        {"AlarmsWhileReading", alarms_while_reading()},
        {"NotATransportStream", Bytes(5000, 'a')},
        {"Empty", {}},
    };
}

class MapProgram : public testing::TestWithParam<Program_case> {};

// The faults go to standard error as text, to standard output inside the map as JSON: the same
// faults, and the same map, from a file as through a pipe.
TEST_P(MapProgram, GivesTheSameMapThroughAPipeInPiecesAsFromAFile)
{
    const Scratch_folder folder;
    const std::string file = folder.file("stream.ts", GetParam().stream);
    const Program_run text = map({file});
    const Program_run json = map({"--json", file});

    for (const std::uint32_t seed : {1U, 2U}) {
        SCOPED_TRACE(testing::Message() << "pieces drawn from seed " << seed);

        const Program_run piped_text = map({}, Piped_input{GetParam().stream, 300, seed});
        const Program_run piped_json = map({"--json"}, Piped_input{GetParam().stream, 300, seed});

        EXPECT_EQ(piped_text.out, text.out);
        EXPECT_EQ(piped_text.err, replaced(text.err, file, "-"));
        EXPECT_EQ(piped_text.exit_status, text.exit_status);
        EXPECT_EQ(piped_json.out, replaced(json.out, R"("file":")" + file, R"("file":"-)"));
        EXPECT_EQ(piped_json.exit_status, text.exit_status);
    }
    // One line, one object; the faults inside it, standard error empty.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);
    EXPECT_TRUE(
        json.out.starts_with("{\"type\":\"map\",\"file\":\"" + file + "\",\"packet_size\":"));
    EXPECT_TRUE(json.out.ends_with("]}\n"));
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(text.exit_status, text.err.empty() ? 0 : 1);
    EXPECT_TRUE(text.out.starts_with("stream: "));
}

// The value of each member "NAME":"VALUE" of `json`, in order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an object and a name, named at each call
std::vector<std::string> string_members(const std::string& json, const std::string& name)
{
    std::vector<std::string> values;
    const std::string key = "\"" + name + "\":\"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        at += key.size();
        values.push_back(json.substr(at, json.find('"', at) - at));
    }
    return values;
}

// The text's fault lines say what the JSON's reasons say, the PID of a section's check included;
// the text ends with the faults counted by kind, in the order each first came.
TEST_P(MapProgram, SaysTheFaultsAsTheJSONDoesAndEndsTheTextWithTheirCount)
{
    const Scratch_folder folder;
    const std::string file = folder.file("stream.ts", GetParam().stream);
    const Program_run text = map({file});
    const Program_run json = map({"--json", file});

    std::vector<std::string> text_reasons;
    const std::string prefix = "ca_stream_map: " + file + ": byte ";
    for (std::size_t at = 0; at < text.err.size();) {
        const std::size_t end = text.err.find('\n', at);
        const std::string line = text.err.substr(at, end - at);
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        text_reasons.push_back(line.substr(line.find(": ", prefix.size()) + 2));
        at = end + 1;
    }
    EXPECT_EQ(text_reasons, string_members(json.out, "reason"));

    std::vector<std::pair<std::string, int>> counted;
    for (const std::string& kind : string_members(json.out, "fault")) {
        const auto known = std::find_if(counted.begin(), counted.end(),
                                        [&](const auto& entry) { return entry.first == kind; });
        if (known == counted.end()) {
            counted.emplace_back(kind, 1);
        } else {
            ++known->second;
        }
    }
    if (counted.empty()) {
        EXPECT_EQ(text.out.find("\nfaults:"), std::string::npos);
        return;
    }
    std::string summary = "faults:";
    for (const auto& [kind, count] : counted) {
        summary +=
            (&kind == &counted.front().first ? " " : ", ") + std::to_string(count) + " " + kind;
    }
    EXPECT_TRUE(text.out.ends_with("\n" + summary + "\n")) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, MapProgram, testing::ValuesIn(program_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// A fault found while reading is said as it is found, before the map; the summary ends the map.
TEST(MapProgram, SaysTheFaultsFoundWhileReadingBeforeTheMap)
{
    const Bytes stream = example_streams::two_programs();

    const Program_run run = map({}, Piped_input{stream}, Stdout::with_stderr);

    EXPECT_TRUE(run.err.starts_with(
        "ca_stream_map: -: byte 111108: no packet on ECM PID 0x0501 of CA system 0x0b00 in "
        "5.000 s\n"
        "stream: 188-byte packets, 112800 bytes, 600 packets, duration 5.000 s from the PCRs, "
        "bitrate 175667 bit/s, time base PID 0x0101\n"));
    EXPECT_TRUE(run.err.ends_with("0x1fff        3                 0        3         0        0 "
                                  "       0         878  null\n"
                                  "faults: 1 ECM_PID_without_packets\n"));
    EXPECT_EQ(run.exit_status, 1);
}

// A JSON map keeps the first 10,000 faults of an input, then counts the others by kind, so that
// a feed watched for months holds no more; the text says every one.
TEST(MapProgram, KeepsTenThousandFaultsInTheJsonAndCountsTheRest)
{
    const Scratch_folder folder;
    Bytes bytes = the_PAT();
    const Bytes damaged = stream({{.PID = 0x0000, .transport_error_indicator = true}});
    for (int packet = 0; packet < 10'010; ++packet) {
        bytes.insert(bytes.end(), damaged.begin(), damaged.end());
    }
    bytes = bytes + Bytes(10, 0x47);
    const std::string file = folder.file("damaged.ts", bytes);

    const Program_run json = map({"--json", file});
    const Program_run text = map({file});

    const std::string faults = json.out.substr(json.out.find(R"("faults":[)"));
    EXPECT_EQ(std::count(faults.begin(), faults.end(), '{'), 10'000 + 1);
    EXPECT_TRUE(faults.ends_with(R"(}],"faults_not_kept":{"transport_error":10,"short_tail":1}})"
                                 "\n"))
        << faults.substr(faults.size() - 200);
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 10'011);
    EXPECT_TRUE(text.out.ends_with("faults: 10010 transport_error, 1 short_tail\n"));
    EXPECT_EQ(json.exit_status, 1);
}

// An empty input, /dev/null here, is no fault; bytes in which no packet was framed are.
TEST(MapProgram, PassesAnEmptyInputAndFaultsOneWithoutAPacket)
{
    const Program_run empty = map({"/dev/null"});
    const Program_run garbage = map({}, Piped_input{Bytes(100, 0x00)});

    EXPECT_TRUE(empty.out.starts_with("stream: 188-byte packets, 0 bytes, 0 packets,"))
        << empty.out;
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(empty.exit_status, 0);
    EXPECT_EQ(garbage.err, "ca_stream_map: -: byte 0: 100 bytes after the last whole packet\n"
                           "ca_stream_map: -: byte 100: no transport packet in 100 bytes\n");
    EXPECT_TRUE(garbage.out.ends_with("faults: 1 short_tail, 1 no_packets\n"));
    EXPECT_EQ(garbage.exit_status, 1);
}

TEST(MapCommandLine, NamesEachInputOfSeveralAndGoesOnAfterTrouble)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", the_PAT() + the_CAT());
    const std::string missing = (folder.path() / "missing.ts").string();

    const Program_run run = map({good, missing, folder.path().string()});

    EXPECT_TRUE(run.out.starts_with("file:" + good +
                                    "\nstream: 188-byte packets, 376 bytes, 2 "
                                    "packets, duration unknown (no PID with two PCRs: nothing "
                                    "timed or checked in time), bitrate unknown\n"));
    EXPECT_EQ(run.out.find("file:" + missing), std::string::npos);
    EXPECT_NE(run.out.find("file:" + folder.path().string() + "\n"), std::string::npos);
    EXPECT_EQ(run.err, "ca_stream_map: " + missing + ": No such file or directory\n" +
                           "ca_stream_map: " + folder.path().string() + ": Is a directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(MapCommandLine, AnswersHelpAndVersionAndRefusesWhatItDoesNotKnow)
{
    const Program_run help = map({"x.ts", "--help"});
    EXPECT_TRUE(help.out.starts_with(usage_line));
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(help.exit_status, 0);

    const Program_run version = map({"--version"});
    EXPECT_EQ(version.out, "ca_stream_map " + std::string{project_version} + "\n");
    EXPECT_EQ(version.exit_status, 0);

    // Each limit with its default and the default's source.
    EXPECT_NE(
        help.out.find("                     PAT_interval               0.5 s  TR 101 290 1.3\n"
                      "                     PMT_interval               0.5 s  TR 101 290 1.5\n"),
        std::string::npos);
    EXPECT_NE(
        help.out.find("                     PTS_interval               0.7 s  TR 101 290 2.5\n"),
        std::string::npos);

    struct Refusal {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string limit_refusal =
        " (KIND=SECONDS or KIND=off, KIND the fault of a gap, SECONDS a positive decimal at most "
        "86400: see --help)";
    for (const Refusal& c : std::vector<Refusal>{
             {{"-x"}, "unknown option '-x'"},
             {{"--packet-size=190"}, "invalid packet size '190' (188, 192, 204 or auto)"},
             {{"--json", "--packet-size"}, "option '--packet-size' needs a value"},
             {{"--limit=PAT_missing=1"}, "invalid --limit 'PAT_missing=1'" + limit_refusal},
             {{"--limit", "PAT_interval"}, "invalid --limit 'PAT_interval'" + limit_refusal},
             {{"--limit=PAT_interval=0"}, "invalid --limit 'PAT_interval=0'" + limit_refusal},
             {{"--limit=PTS_interval=86400.001"},
              "invalid --limit 'PTS_interval=86400.001'" + limit_refusal},
         }) {
        SCOPED_TRACE(c.arguments.back());

        const Program_run run = map(c.arguments, Piped_input{the_PAT()});

        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ca_stream_map: " + c.message + "\n" + std::string{usage_line});
        EXPECT_EQ(run.exit_status, 2);
    }
}

TEST(MapCommandLine, TakesThePacketSizeGiven)
{
    const Bytes units = in_units(the_PAT() + the_CAT(), 192);

    const Program_run detected = map({"--json"}, Piped_input{units});
    const Program_run detected_text = map({}, Piped_input{units});
    const Program_run given = map({"--json", "--packet-size", "192"}, Piped_input{units});

    // Two units are too few to tell 192 bytes from 188: framed in 188, the first 196 bytes are
    // skipped, and the last 188 make a packet.
    EXPECT_NE(detected.out.find(R"("packet_size":188,"bytes":384,"skipped":196,"packets":1,)"),
              std::string::npos);
    EXPECT_TRUE(detected_text.out.starts_with(
        "stream: 188-byte packets, 384 bytes, 196 skipped (not a transport stream, or another "
        "packet size?), 1 packet, duration unknown (no PID with two PCRs: nothing timed or checked "
        "in time), bitrate unknown\n"));
    EXPECT_EQ(detected.exit_status, 1);
    EXPECT_NE(given.out.find(R"("packet_size":192,"bytes":384,"skipped":0,"packets":2,)"),
              std::string::npos);
    EXPECT_EQ(given.exit_status, 0);
}

// Each --limit sets its kind's limit, the last of a kind holding; off checks it no more.
TEST(MapCommandLine, TakesTheLimitsGiven)
{
    // Two of its PATs come 1.6 s apart, and ECM_b stops at 1.7 s.
    const Bytes stream = alarms_while_reading();
    struct Limit_case {
        std::vector<std::string> arguments;
        std::size_t PAT_gaps;
        std::size_t ECM_gaps;
    };
    for (const Limit_case& c : std::vector<Limit_case>{
             {{}, 1, 1},
             {{"--limit=PAT_interval=off"}, 0, 1},
             {{"--limit=PAT_interval=1.599"}, 1, 1},
             {{"--limit=PAT_interval=1.6"}, 0, 1},
             {{"--limit=PAT_interval=0.3", "--limit", "PAT_interval=off"}, 0, 1},
             {{"--limit=PAT_interval=off", "--limit=PAT_interval=0.5"}, 1, 1},
             {{"--limit=ECM_interval=off", "--limit=PAT_interval=off"}, 0, 0},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));

        const Program_run run = map(c.arguments, Piped_input{stream, 300});

        const auto said = [&](const std::string& words) {
            std::size_t count = 0;
            for (std::size_t at = run.err.find(words); at != std::string::npos;
                 at = run.err.find(words, at + 1)) {
                ++count;
            }
            return count;
        };
        EXPECT_EQ(said("no PAT section on PID 0x0000 for more than"), c.PAT_gaps) << run.err;
        EXPECT_EQ(said("no ECM section on PID 0x0501 for more than"), c.ECM_gaps) << run.err;
        EXPECT_EQ(run.exit_status, 1);
    }
}

TEST(MapOutput, ReportsAStdoutThatCannotBeWritten)
{
    struct Output_case {
        Stdout goes_to;
        std::string err;
        int exit_status;
    };
    for (const Output_case& c : std::vector<Output_case>{
             {Stdout::dev_full, "ca_stream_map: write error: No space left on device\n", 2},
             {Stdout::closed, "ca_stream_map: write error: Bad file descriptor\n", 2},
         }) {
        const Program_run run = map({}, Piped_input{the_PAT()}, c.goes_to);

        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_status, c.exit_status);
    }
}

} // namespace
