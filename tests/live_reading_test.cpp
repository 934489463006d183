// Both stream programs on inputs that do not end by themselves: output that reaches a pipe while
// the input stays open, SIGINT and SIGTERM, --stop-after, the map's reports, a network input's
// stalls, and every value of the new options that is refused.
#include "child_process.hpp"
#include "embedded_section.hpp"
#include "example_streams.hpp"
#include "live_child.hpp"
#include "live_program_paths.hpp"
#include "network_test_support.hpp"
#include "scratch_folder.hpp"
#include "stream_cases.hpp"
#include "stream_map_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The embedded section, then a section of two packets of which only the first comes, then 100
// bytes of a unit: 476 bytes, one write to a pipe, so one read takes them all.
Bytes stream_left_unfinished()
{
    return stream({stream_cases::starting(stream_cases::embedded()), stream_cases::long_first(1)}) +
           Bytes(100, 0x47);
}

// The PAT and the CAT, then 100 bytes of a unit.
Bytes map_left_unfinished()
{
    return map_streams::the_PAT() + map_streams::the_CAT() + Bytes(100, 0x47);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(LiveOutput, ReachesAPipeWhileTheInputStaysOpen)
{
    struct Flush_case {
        const char* name;
        const char* program;
        std::vector<std::string> arguments;
        Bytes input;
        std::string shown; // what must come before the input ends
    };
    const Bytes with_fault = stream({stream_cases::starting(stream_cases::embedded()),
                                     {.continuity_counter = 1, .transport_error_indicator = true}});
    const std::string fault_line =
        "ca_section_scan: -: byte 188: transport_error_indicator 1 on PID 0x0001, packet dropped\n";
    Bytes long_enough_to_tell;
    for (std::uint8_t counter = 0; long_enough_to_tell.size() < 16384; ++counter) {
        long_enough_to_tell =
            long_enough_to_tell + stream({{.PID = 0x0100, .continuity_counter = counter}});
    }
    for (const Flush_case& c : std::vector<Flush_case>{
             {"text",
              ca_section_scan_path,
              {"--packet-size=188"},
              with_fault,
              embedded_section_dump() + fault_line},
             {"JSON",
              ca_section_scan_path,
              {"--json", "--packet-size", "188"},
              with_fault,
              R"("reason":"transport_error_indicator 1 on PID 0x0001, packet dropped"})"
              "\n"},
             {"told after 16 KiB",
              ca_section_scan_path,
              {},
              long_enough_to_tell + with_fault,
              embedded_section_dump()},
             {"map report",
              ca_stream_map_path,
              {"--report-every=0.05"},
              map_streams::the_PAT(),
              // Every byte taken, those of the format's window too.
              "\nstream: packet size not yet told, 188 bytes, 0 packets"},
         }) {
        SCOPED_TRACE(c.name);
        Live_child child{c.program, c.arguments};

        child.write_input(c.input);

        EXPECT_TRUE(has(child.read_until(c.shown), c.shown));
        EXPECT_TRUE(child.running());
        child.close_input();
        EXPECT_NE(child.wait_for_end().exit_status, -1);
    }
}

struct Interruption_case {
    const char* name;
    const char* program;
    std::vector<std::string> arguments;
    int signal_number;
    Bytes input;
    std::string taken; // in the output once the whole input was read
    std::string end;   // how the output ends (the map's text: a line in it)
};

TEST(LiveInterruption, CompletesTheOutputOfWhatWasReadAndDropsWhatIsIncomplete)
{
    for (const Interruption_case& c : std::vector<Interruption_case>{
             {"scan, text, SIGINT",
              ca_section_scan_path,
              {"--packet-size=188"},
              SIGINT,
              stream_left_unfinished(),
              embedded_section_dump(),
              "ca_section_scan: -: interrupted at byte 476\n"},
             {"scan, JSON, SIGTERM",
              ca_section_scan_path,
              {"--json", "--packet-size=188"},
              SIGTERM,
              stream_left_unfinished(),
              R"({"type":"section")",
              R"({"type":"end","file":"-","packet_size":188,"bytes":476,"packets":2,)"
              R"("sections":1,"faults":0,"interrupted":true})"
              "\n"},
             {"map, text, SIGTERM",
              ca_stream_map_path,
              {"--packet-size=188", "--report-every=0.02"},
              SIGTERM,
              map_left_unfinished(),
              "476 bytes",
              "stream: 188-byte packets, 476 bytes, 100 skipped, 2 packets, duration unknown (no "
              "PID with two PCRs: nothing timed or checked in time), "
              "bitrate unknown\n"},
             {"map, JSON, SIGINT",
              ca_stream_map_path,
              {"--json", "--packet-size=188", "--report-every=0.02"},
              SIGINT,
              map_left_unfinished(),
              R"("bytes":476,)",
              R"("faults":[]})"
              "\n"},
         }) {
        SCOPED_TRACE(c.name);
        Live_child child{c.program, c.arguments};
        child.write_input(c.input);
        ASSERT_TRUE(has(child.read_until(c.taken), c.taken));

        child.send(c.signal_number);
        const Child_end end = child.wait_for_end();

        if (c.program == ca_stream_map_path && !has(c.arguments.front(), "json")) {
            EXPECT_TRUE(has(end.output, c.end)) << end.output;
            EXPECT_TRUE(end.output.ends_with("ca_stream_map: -: interrupted at byte 476\n"));
        } else {
            EXPECT_TRUE(end.output.ends_with(c.end)) << end.output;
        }
        EXPECT_FALSE(has(end.output, "unfinished") || has(end.output, "after the last whole"))
            << end.output;
        EXPECT_EQ(end.exit_status, 0);
        if (c.program == ca_stream_map_path && has(c.arguments.front(), "json")) {
            const std::string map = end.output.substr(end.output.rfind(R"({"type":"map")"));
            EXPECT_TRUE(
                map.starts_with(R"({"type":"map","file":"-","packet_size":188,)"
                                R"("bytes":476,"skipped":100,"packets":2,"interrupted":true,)"))
                << map;
        }
    }
}

TEST(LiveInterruption, ReadsNoFurtherInputAndKeepsTheStatusSoFar)
{
    Live_child child{ca_section_scan_path, {"--packet-size=188", "-", "/nonexistent"}};
    child.write_input(
        stream({stream_cases::starting(stream_cases::embedded()), {.continuity_counter = 2}}));
    child.read_until("continuity_counter 2 after 0");

    child.send(SIGINT);
    const Child_end end = child.wait_for_end();

    EXPECT_TRUE(end.output.ends_with("ca_section_scan: -: interrupted at byte 376\n"))
        << end.output;
    EXPECT_EQ(end.exit_status, 1); // the fault; the file after it was not opened
}

// A map of packets on 3000 PIDs: far more JSON than a pipe holds.
Bytes many_PIDs()
{
    Bytes bytes;
    for (std::uint16_t PID = 0x0100; PID < 0x0100 + 3000; ++PID) {
        const Bytes packet = stream({{.PID = PID}});
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

struct Second_signal_case {
    int first;
    int second;
    std::chrono::milliseconds after; // from the start of the map's output
};

// Nobody reads the map of many PIDs, so the program is still completing its output when the
// second signal comes: the same signal within a second, as GNU timeout sends it again to the
// process group, changes nothing, and the map is printed whole.
TEST(LiveInterruption, TakesTheSameSignalAgainWithinASecondForTheSameRequest)
{
    const Bytes bytes = many_PIDs();
    for (const Second_signal_case& c : std::vector<Second_signal_case>{
             {SIGINT, SIGINT, 50ms},
             {SIGTERM, SIGTERM, 0ms},
         }) {
        SCOPED_TRACE(c.first);
        Live_child child{ca_stream_map_path, {"--json"}};
        // Written once the program has read all but what the pipe holds, more than a map of
        // the packets read so far fills it with.
        child.write_input(bytes);

        child.send(c.first);
        child.wait_for_output(); // the map under way: the first signal was taken
        std::this_thread::sleep_for(c.after);
        ASSERT_TRUE(child.running()) << "the map was to fill the pipe";
        child.send(c.second);
        const Child_end end = child.wait_for_end();

        EXPECT_EQ(end.killed_by, -1);
        EXPECT_EQ(end.exit_status, 0);
        EXPECT_TRUE(end.output.starts_with(R"({"type":"map","file":"-",)"));
        EXPECT_TRUE(end.output.ends_with(R"("faults":[]})"
                                         "\n"));
    }
}

// A later one, or the other signal, ends the program at once.
TEST(LiveInterruption, EndsAtASecondSignalThatAsksAgain)
{
    const Bytes bytes = many_PIDs();
    for (const Second_signal_case& c : std::vector<Second_signal_case>{
             {SIGINT, SIGINT, 1100ms},
             {SIGTERM, SIGTERM, 1100ms},
             {SIGINT, SIGTERM, 0ms},
         }) {
        SCOPED_TRACE(c.second);
        Live_child child{ca_stream_map_path, {"--json"}};
        child.write_input(bytes);

        child.send(c.first);
        child.wait_for_output();
        std::this_thread::sleep_for(c.after);
        ASSERT_TRUE(child.running()) << "the map was to fill the pipe";
        child.send(c.second);
        const Child_end end = child.wait_for_end();

        EXPECT_EQ(end.killed_by, c.second);
    }
}

TEST(LiveStopAfter, EndsEachInputAsIfItHadEndedThereWithoutSayingInterrupted)
{
    for (const Interruption_case& c : std::vector<Interruption_case>{
             {"scan, text",
              ca_section_scan_path,
              {"--packet-size=188", "--stop-after=0.3"},
              0,
              stream_left_unfinished(),
              embedded_section_dump(),
              embedded_section_dump()},
             {"scan, JSON",
              ca_section_scan_path,
              {"--json", "--packet-size=188", "--stop-after", "0.3"},
              0,
              stream_left_unfinished(),
              R"({"type":"section")",
              R"("bytes":476,"packets":2,"sections":1,"faults":0,"interrupted":false})"
              "\n"},
             {"map, JSON",
              ca_stream_map_path,
              {"--json", "--stop-after=0.3"},
              0,
              map_left_unfinished(),
              "",
              R"("packet_size":188,"bytes":476,"skipped":100,"packets":2,"interrupted":false,)"},
         }) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Live_child child{c.program, c.arguments};
        child.write_input(c.input);

        const Child_end end = child.wait_for_end();

        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_TRUE(has(end.output, c.end)) << end.output;
        EXPECT_FALSE(has(end.output, "interrupted at") || has(end.output, "unfinished") ||
                     has(end.output, "after the last whole"))
            << end.output;
        EXPECT_EQ(end.exit_status, 0);
    }
}

// `report` without its "time", which must be the wall-clock time in UTC, YYYY-MM-DDTHH:MM:SS.mmmZ,
// between `before` and now.
std::string without_time(const std::string& report, std::chrono::system_clock::time_point before)
{
    const std::regex time{",\"time\":\"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})"
                          "\\.([0-9]{3})Z\""};
    std::smatch found;
    if (!std::regex_search(report, found, time)) {
        ADD_FAILURE() << "no time in " << report;
        return report;
    }
    std::tm utc{};
    strptime(found[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    const auto made = std::chrono::system_clock::from_time_t(timegm(&utc)) +
                      std::chrono::milliseconds{std::stoi(found[2].str())};
    EXPECT_GE(made, std::chrono::floor<std::chrono::milliseconds>(before));
    EXPECT_LE(made, std::chrono::system_clock::now());
    return found.prefix().str() + found.suffix().str();
}

// Reports while nothing comes, then one with the fault found since, then one without it; the map
// at the end holds every fault.
TEST(LiveReports, PrintTheMapSoFarWithTheFaultsSinceTheReportBefore)
{
    const auto start = std::chrono::system_clock::now();
    // Nine hours east of UTC, so that a local time is not taken for UTC; the program inherits it.
    const char* const zone = std::getenv("TZ");
    const std::optional<std::string> zone_before =
        zone != nullptr ? std::optional<std::string>{zone} : std::nullopt;
    setenv("TZ", "XYZ-9", 1);
    Live_child child{ca_stream_map_path, {"--json", "--report-every=0.1", "--packet-size=188"}};
    if (zone_before) {
        setenv("TZ", zone_before->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    const std::string first = child.read_until("\n");
    EXPECT_TRUE(first.starts_with(R"({"type":"report","file":"-","time":")")) << first;
    EXPECT_EQ(
        without_time(first, start),
        R"({"type":"report","file":"-","packet_size":188,"bytes":0,"skipped":0,"packets":0,)"
        R"("interrupted":false,"duration":null,"bitrate":null,"time_base_PID":null,"PAT":null,"CAT":null,)"
        R"("SDT":null,"programs":[],"unlisted_programs":[],"PIDs":[],"faults":[]})"
        "\n");

    child.write_input(map_streams::the_PAT() +
                      stream({{.PID = 0x0000, .transport_error_indicator = true}}));
    // Two statements: the operands of + may be read in either order.
    std::string with_fault = child.read_until(R"("fault":"transport_error")");
    with_fault += child.read_until("\n");
    const std::string after = child.read_until("\n");
    child.close_input();
    const Child_end end = child.wait_for_end();

    const std::string report_with_fault =
        without_time(with_fault.substr(with_fault.rfind(R"({"type")")), start);
    EXPECT_TRUE(report_with_fault.starts_with(
        R"({"type":"report","file":"-","packet_size":188,"bytes":376,"skipped":0,"packets":2,)"))
        << report_with_fault;
    EXPECT_TRUE(after.starts_with(R"({"type":"report",)")) << after;
    EXPECT_TRUE(after.ends_with(R"("faults":[]})"
                                "\n"))
        << after;
    ASSERT_TRUE(has(end.output, R"({"type":"map",)")) << end.output;
    const std::string map = end.output.substr(end.output.rfind(R"({"type":"map",)"));
    EXPECT_TRUE(has(map, R"("fault":"transport_error")")) << map;
    EXPECT_EQ(end.exit_status, 1);
}

// The fault objects of each JSON object a line in `output`, "type" "report" or "map", in order.
struct Objects_faults {
    std::vector<std::string> in_reports;
    std::vector<std::string> in_map;
};

Objects_faults faults_of(const std::string& output)
{
    Objects_faults faults;
    for (std::size_t line = 0; line < output.size();) {
        const std::size_t end = std::min(output.find('\n', line), output.size());
        const std::string object = output.substr(line, end - line);
        std::vector<std::string>& into =
            object.starts_with(R"({"type":"map",)") ? faults.in_map : faults.in_reports;
        // A fault object holds no braces of its own.
        for (std::size_t at = object.find('{', object.find(R"("faults":[)"));
             at != std::string::npos; at = object.find('{', at + 1)) {
            into.push_back(object.substr(at, object.find('}', at) + 1 - at));
        }
        line = end + 1;
    }
    return faults;
}

// The alarms a report carries are those found while reading, each in the first report after it
// was found: the reports' faults, in order, begin the map's, which are those of the whole stream
// read at once.
TEST(LiveReports, CarryTheAlarmsAsTheyAreFound)
{
    const Bytes stream = map_streams::alarms_while_reading();
    const Program_run whole =
        run_program(ca_stream_map_path, {"--json"}, Stdout::captured, Piped_input{stream, 4096});
    Live_child child{ca_stream_map_path, {"--json", "--report-every=0.05", "--packet-size=188"}};

    // The first 6 s, past the end of the PATs' gap and its limit; the rest once a report has
    // said it.
    const std::size_t first_part = std::size_t{150} * 2 * 188;
    child.write_input(slice(stream, 0, first_part));
    std::string output = child.read_until(R"("fault":"PAT_interval")");
    output += child.read_until("\n");
    child.write_input(slice(stream, first_part));
    child.close_input();
    const Child_end end = child.wait_for_end();
    output += end.output;

    const Objects_faults live = faults_of(output);
    const Objects_faults at_once = faults_of(whole.out);
    ASSERT_FALSE(at_once.in_map.empty());
    EXPECT_EQ(live.in_map, at_once.in_map);
    ASSERT_LE(live.in_reports.size(), live.in_map.size());
    EXPECT_EQ(live.in_reports,
              std::vector<std::string>(live.in_map.begin(),
                                       live.in_map.begin() +
                                           static_cast<std::ptrdiff_t>(live.in_reports.size())));
    EXPECT_EQ(end.exit_status, 1);
}

TEST(LiveReports, ShowTheTextMapUnderTheirTime)
{
    Live_child child{ca_stream_map_path, {"--report-every=0.1"}};
    const std::string first = child.read_until("PIDs nothing refers to");
    child.close_input();
    child.wait_for_end();

    EXPECT_TRUE(first.starts_with(
        "report at 0.100 s\n"
        "stream: packet size not yet told, 0 bytes, 0 packets, duration "
        "unknown (no PID with two PCRs: nothing timed or checked in time), bitrate unknown\n"
        "PAT: none\n"))
        << first;
}

// `address` as the socket calls take any address.
sockaddr* any_address(void* address)
{
    return static_cast<sockaddr*>(address);
}

TEST(LiveStall, IsSaidOncePerSilenceAsSoonAsItsTimeHasPassed)
{
    const auto start = std::chrono::steady_clock::now();
    const network_test::Listening listening = network_test::start_listening(
        ca_section_scan_path, {"--stall=0.2"}, "udp://127.0.0.1:PORT");
    // Seen bound a little after it was: the silence is longer than the time since.
    const auto bound = std::chrono::steady_clock::now();
    Live_child& child = *listening.child;
    const std::string& operand = listening.operand;
    const std::string said = child.read_until("no datagram for 0.200 s\n");
    const auto stalled = std::chrono::steady_clock::now();
    child.send(SIGINT);
    const Child_end end = child.wait_for_end();

    EXPECT_EQ(said, "ca_section_scan: " + operand + ": byte 0: no datagram for 0.200 s\n");
    EXPECT_GE(stalled - start, 200ms);
    EXPECT_LT(stalled - bound, 2s);
    EXPECT_EQ(end.output, "ca_section_scan: " + operand + ": interrupted at byte 0\n");
    EXPECT_EQ(end.exit_status, 1);
}

// --stall holds for a pipe when given: a slow producer without it keeps the exit status of its
// stream.
TEST(LiveStall, OfAPipeIsSaidOnlyWhenAskedFor)
{
    struct Pipe_case {
        std::vector<std::string> arguments;
        std::string stalled; // what it says, or nothing
        int exit_status;
    };
    const Bytes bytes = stream({stream_cases::starting(stream_cases::embedded())});
    for (const Pipe_case& c : std::vector<Pipe_case>{
             {{"--packet-size=188", "--stall=0.2"},
              "ca_section_scan: -: byte 188: nothing to read for 0.200 s\n",
              1},
             {{"--packet-size=188"}, "", 0},
         }) {
        SCOPED_TRACE(c.arguments.size());
        Live_child child{ca_section_scan_path, c.arguments};
        child.write_input(bytes);
        std::string said = child.read_until(embedded_section_dump());
        if (c.stalled.empty()) {
            // Longer than the network's 1 s, and nothing is said.
            std::this_thread::sleep_for(1200ms);
        } else {
            said += child.read_until(c.stalled);
        }
        child.close_input();
        const Child_end end = child.wait_for_end();

        EXPECT_EQ(said + end.output, embedded_section_dump() + c.stalled);
        EXPECT_EQ(end.exit_status, c.exit_status);
    }
}

TEST(LiveCommandLine, RefusesEveryWrongValueOfTheNewOptions)
{
    struct Refusal {
        const char* program;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string stall = "' (seconds: a positive decimal, at most 3600)";
    const std::string positive = "' (seconds: a positive decimal)";
    const std::string reorder = "' (datagrams: a whole number from 0 to 1024)";
    for (const Refusal& c : std::vector<Refusal>{
             {ca_section_scan_path, {"--reorder=1025"}, "invalid --reorder '1025" + reorder},
             {ca_stream_map_path, {"--reorder", "-1"}, "invalid --reorder '-1" + reorder},
             {ca_stream_map_path, {"--reorder=8.5"}, "invalid --reorder '8.5" + reorder},
             {ca_section_scan_path, {"--reorder="}, "invalid --reorder '" + reorder},
             {ca_section_scan_path, {"--stall=0"}, "invalid --stall '0" + stall},
             {ca_section_scan_path, {"--stall", "0.000"}, "invalid --stall '0.000" + stall},
             {ca_stream_map_path, {"--stall=3600.001"}, "invalid --stall '3600.001" + stall},
             {ca_stream_map_path, {"--stall=-1"}, "invalid --stall '-1" + stall},
             {ca_stream_map_path, {"--stall="}, "invalid --stall '" + stall},
             {ca_section_scan_path, {"--stall"}, "option '--stall' needs a value"},
             {ca_section_scan_path, {"--stop-after=1e3"}, "invalid --stop-after '1e3" + positive},
             {ca_section_scan_path, {"--stop-after=.5"}, "invalid --stop-after '.5" + positive},
             {ca_stream_map_path, {"--stop-after", "1."}, "invalid --stop-after '1." + positive},
             {ca_stream_map_path, {"--report-every=0"}, "invalid --report-every '0" + positive},
             {ca_stream_map_path,
              {"--report-every", "ten"},
              "invalid --report-every 'ten" + positive},
             {ca_stream_map_path, {"--report-every"}, "option '--report-every' needs a value"},
             {ca_section_scan_path, {"--report-every=1"}, "unknown option '--report-every=1'"},
             {ca_section_scan_path, {"--json=yes"}, "unknown option '--json=yes'"},
             {ca_stream_map_path,
              {"udp://localhost:5000"},
              "invalid network input 'udp://localhost:5000': 'localhost' is a host name; give "
              "an address"},
             {ca_section_scan_path,
              {"-", "rtp://239.1.1.1:0"},
              "invalid network input 'rtp://239.1.1.1:0': port '0' is not a number from 1 to "
              "65535"},
             {ca_stream_map_path,
              {"udp://10.0.0.1@:5000"},
              "invalid network input 'udp://10.0.0.1@:5000': a SOURCE needs a multicast ADDRESS"},
         }) {
        SCOPED_TRACE(c.arguments.front());

        const Program_run run = run_program(c.program, c.arguments, Stdout::captured,
                                            Piped_input{stream_left_unfinished()});

        const std::string program =
            c.program == ca_section_scan_path ? "ca_section_scan" : "ca_stream_map";
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(std::string{program}
                                            .append(": ")
                                            .append(c.message)
                                            .append("\nUsage: ")
                                            .append(program)))
            << run.err;
        EXPECT_EQ(run.exit_status, 2);
    }
}

TEST(LiveCommandLine, TakesBothFormsOfEachValueAndTheLastOneGiven)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--stop-after=100", "--stop-after", "0.2"},
             {"--stop-after", "100", "--stop-after=0.2"},
         }) {
        Live_child child{ca_stream_map_path, arguments};

        const Child_end end = child.wait_for_end(); // the input stays open: only the time ends it

        EXPECT_TRUE(end.output.starts_with("stream: 188-byte packets, 0 bytes")) << end.output;
        EXPECT_EQ(end.exit_status, 0);
    }
}

TEST(LiveCommandLine, SaysAnInputThatCannotBeReadInTheMapsJsonToo)
{
    const Program_run run = run_program(ca_stream_map_path, {"--json", "/nonexistent/a.ts"});

    EXPECT_EQ(run.out, R"({"type":"error","file":"/nonexistent/a.ts",)"
                       R"("reason":"No such file or directory"})"
                       "\n");
    EXPECT_EQ(run.err, "ca_stream_map: /nonexistent/a.ts: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

} // namespace

// Sends `bytes` to the loopback address of `family` at `port` in datagrams of seven packets.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a family and a port, named at each call
void send_datagrams(int family, std::uint16_t port, const Bytes& bytes)
{
    const int sender = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage to{};
    if (family == AF_INET) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(port);
        ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&to, &ipv4, sizeof ipv4);
    } else {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(port);
        ipv6.sin6_addr = in6addr_loopback;
        std::memcpy(&to, &ipv6, sizeof ipv6);
    }
    constexpr std::size_t datagram_size = std::size_t{7} * 188;
    for (std::size_t at = 0; at < bytes.size(); at += datagram_size) {
        const std::size_t size = std::min(datagram_size, bytes.size() - at);
        if (sendto(sender, &bytes[at], size, 0, any_address(&to),
                   family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)) < 0) {
            throw std::runtime_error{"cannot send a datagram"};
        }
    }
    close(sender);
}

TEST(LiveNetwork, MapsWhatCameOverUnicastAsTheSameBytesFromAFile)
{
    const Scratch_folder folder;
    const Bytes bytes = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", bytes);
    const Program_run from_file = run_program(ca_stream_map_path, {"--json", file});
    struct Unicast_case {
        int family;
        std::string address;
    };
    for (const Unicast_case& c :
         std::vector<Unicast_case>{{AF_INET, "127.0.0.1"}, {AF_INET6, "[::1]"}, {AF_INET6, ""}}) {
        SCOPED_TRACE(c.address);
        const network_test::Listening listening = network_test::start_listening(
            ca_stream_map_path, {"--json", "--report-every=0.05"}, "udp://" + c.address + ":PORT");
        Live_child& child = *listening.child;
        const std::string& operand = listening.operand;

        send_datagrams(c.family, listening.port, bytes);
        child.read_until(R"("bytes":112800,)");
        child.send(SIGINT);
        const Child_end end = child.wait_for_end();

        const std::string map = end.output.substr(end.output.rfind(R"({"type":"map")"));
        EXPECT_EQ(replaced(replaced(map, operand, file), R"("interrupted":true)",
                           R"("interrupted":false)"),
                  from_file.out);
        EXPECT_EQ(end.exit_status, from_file.exit_status);
    }
}

TEST(LiveCommandLine, HelpShowsBothFormsOfEachOptionWithAValue)
{
    struct Help_case {
        const char* program;
        std::vector<std::string> options;
    };
    for (const Help_case& c : std::vector<Help_case>{
             {ca_section_scan_path,
              {"packet-size=N", "reorder=N", "stall=SECONDS", "stop-after=SECONDS"}},
             {ca_stream_map_path,
              {"packet-size=N", "reorder=N", "stall=SECONDS", "stop-after=SECONDS",
               "report-every=SECONDS"}},
         }) {
        const Program_run help = run_program(c.program, {"--help"});
        for (const std::string& option : c.options) {
            SCOPED_TRACE(option);
            std::string spaced = option;
            spaced[spaced.find('=')] = ' ';

            EXPECT_TRUE(
                has(help.out, std::string{"  --"}.append(option).append(", --").append(spaced)))
                << help.out;
            EXPECT_TRUE(has(help.out.substr(0, help.out.find("\n\n")), "[--" + option + "]"));
        }
    }
}
