// ca_monitor on files and a pipe, many channels at once on a few threads: each channel's fault
// lines, in the order found, and its map are ca_stream_map's of the same bytes, in text and in
// JSON, whatever the other channels write meanwhile; a channel that cannot be read is said and
// the others go on; the names of the channels, and the command lines refused before anything is
// read.
#include "child_process.hpp"
#include "example_streams.hpp"
#include "monitor_output.hpp"
#include "monitor_paths.hpp"
#include "network_test_support.hpp"
#include "scratch_folder.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using monitor_output::lines_of;
using monitor_output::objects_of;

// A stream with a fault in many of its packets: the map's example again and again, every seventh
// packet left out, so that the channels' lines come thick and fast from every thread at once.
Bytes noisy_stream()
{
    const Bytes example = example_streams::two_programs();
    Bytes bytes;
    for (int round = 0; round < 60; ++round) {
        for (std::size_t at = 0; at + 188 <= example.size(); at += 188) {
            if ((at / 188) % 7 != 3) {
                bytes += slice(example, at, 188);
            }
        }
    }
    return bytes;
}

// A channel of a test: its name and the file it reads.
struct File_channel {
    std::string name;
    std::string path;
};

// The channels of the tests below, written to `folder`: clean but for one fact, cut short, in
// 192-byte units, and two full of faults, one in 204-byte units.
std::vector<File_channel> file_channels(const Scratch_folder& folder)
{
    const Bytes noisy = noisy_stream();
    std::vector<File_channel> channels;
    for (const example_streams::Example& example : example_streams::all()) {
        channels.push_back({example.file, folder.file(example.file, example.bytes)});
    }
    channels.push_back({"noisy", folder.file("noisy.ts", noisy)});
    channels.push_back({"noisy_204", folder.file("noisy_204.ts", in_units(noisy, 204))});
    return channels;
}

std::vector<std::string> operands_of(const std::vector<File_channel>& channels)
{
    std::vector<std::string> operands;
    operands.reserve(channels.size());
    for (const File_channel& channel : channels) {
        operands.push_back(channel.name + "=" + channel.path);
    }
    return operands;
}

// In text, each channel's fault lines are ca_stream_map's standard error for the same file, in
// its order, and its map, under "CHANNEL: map", is ca_stream_map's standard output, whole.
TEST(Monitor, SaysEachChannelsFaultsAndMapAsTheMapDoes)
{
    const Scratch_folder folder;
    const std::vector<File_channel> channels = file_channels(folder);
    std::vector<std::string> arguments = operands_of(channels);
    arguments.insert(arguments.begin(), "--threads=3");
    const Program_run monitor = run_program(ca_monitor_path, arguments);
    EXPECT_EQ(monitor.exit_status, 1);
    EXPECT_EQ(monitor.err, "");
    const std::vector<std::string> lines = lines_of(monitor.out);
    for (const File_channel& channel : channels) {
        SCOPED_TRACE(channel.name);
        const Program_run map = run_program(ca_stream_map_path, {channel.path});
        const std::string said = "ca_stream_map: " + channel.path + ": ";
        std::vector<std::string> expected;
        for (const std::string& line : lines_of(map.err)) {
            expected.push_back(channel.name + ": " + line.substr(said.size()));
        }
        std::vector<std::string> faults;
        std::copy_if(
            lines.begin(), lines.end(), std::back_inserter(faults),
            [&](const std::string& line) { return line.starts_with(channel.name + ": byte "); });
        EXPECT_EQ(faults, expected);
        const std::string heading = channel.name + ": map\n";
        const std::size_t at = monitor.out.find(heading);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(monitor.out.substr(at + heading.size(), map.out.size()), map.out);
    }
    // Every line is a fault line of one channel, or a line of a map written whole.
    std::size_t fault_lines = 0;
    for (const std::string& line : lines) {
        fault_lines += line.find(": byte ") != std::string::npos ? 1U : 0U;
    }
    EXPECT_GT(fault_lines, 10'000U);
}

// In JSON, each fault is a line of its own as found, and the map object is ca_stream_map's with
// "channel" in place of "file", its faults those lines in their order.
TEST(Monitor, GivesEachChannelsMapAsTheMapDoesInJson)
{
    const Scratch_folder folder;
    const std::vector<File_channel> channels = file_channels(folder);
    std::vector<std::string> arguments = operands_of(channels);
    arguments.insert(arguments.begin(), {"--json", "--threads=2"});
    const Program_run monitor = run_program(ca_monitor_path, arguments);
    EXPECT_EQ(monitor.exit_status, 1);
    for (const std::string& line : lines_of(monitor.out)) {
        ASSERT_TRUE(line.starts_with(R"({"type":")") && line.ends_with("}")) << line;
    }
    for (const File_channel& channel : channels) {
        SCOPED_TRACE(channel.name);
        const Program_run map = run_program(ca_stream_map_path, {"--json", channel.path});
        const std::vector<std::string> maps = objects_of(monitor.out, "map", channel.name);
        ASSERT_EQ(maps.size(), 1U);
        EXPECT_EQ(monitor_output::as_map_of_file(maps[0], channel.name, channel.path) + "\n",
                  map.out);
        std::vector<std::string> faults;
        for (const std::string& line : objects_of(monitor.out, "fault", channel.name)) {
            EXPECT_TRUE(line.find(R"(,"time":")") != std::string::npos &&
                        line.find(R"(Z","offset":)") != std::string::npos)
                << line;
            faults.push_back(monitor_output::fault_members(line));
        }
        EXPECT_EQ(faults, monitor_output::faults_of_map(maps[0]));
    }
}

// Standard input is a channel like any other; a file that cannot be opened is said for its
// channel, on standard error and as an error object, and the others are read to their end.
TEST(Monitor, ReadsAPipeAndGoesOnPastAChannelThatCannotBeRead)
{
    const Scratch_folder folder;
    const Bytes example = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", example);
    const std::string missing = (folder.path() / "missing.ts").string();
    const Program_run monitor =
        run_program(ca_monitor_path, {"--json", "gone=" + missing, "piped=-", "file=" + file},
                    Stdout::captured, Piped_input{.bytes = example, .largest_piece = 5000});
    EXPECT_EQ(monitor.exit_status, 2);
    EXPECT_EQ(monitor.err, "ca_monitor: gone: " + missing + ": No such file or directory\n");
    EXPECT_EQ(objects_of(monitor.out, "error", "gone"),
              std::vector<std::string>{R"({"type":"error","channel":"gone","reason":")" + missing +
                                       R"(: No such file or directory"})"});
    const std::vector<std::string> piped = objects_of(monitor.out, "map", "piped");
    const std::vector<std::string> read = objects_of(monitor.out, "map", "file");
    ASSERT_EQ(piped.size(), 1U);
    ASSERT_EQ(read.size(), 1U);
    EXPECT_EQ(monitor_output::as_map_of_file(piped[0], "piped", "x"),
              monitor_output::as_map_of_file(read[0], "file", "x"));
}

// NAME=INPUT when the text before the first "=" is a name; else the whole operand is the input
// and names the channel. Each channel here names a file that is not there, so its error object
// says both.
TEST(Monitor, NamesEachChannelByItsOperand)
{
    const std::string longest(64, 'n');
    struct Case {
        std::string operand;
        std::string channel;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"news=/none/a.ts", "news", "/none/a.ts"},
        {"/none/b.ts", "/none/b.ts", "/none/b.ts"},
        {"A_z.0-9=/none/c=d.ts", "A_z.0-9", "/none/c=d.ts"},
        {longest + "=/none/e.ts", longest, "/none/e.ts"},
        {longest + "n=/none/f.ts", longest + "n=/none/f.ts", longest + "n=/none/f.ts"},
        {"two words=/none/g.ts", "two words=/none/g.ts", "two words=/none/g.ts"},
        {"=/none/h.ts", "=/none/h.ts", "=/none/h.ts"},
    };
    std::vector<std::string> arguments{"--json"};
    for (const Case& c : cases) {
        arguments.push_back(c.operand);
    }
    const Program_run monitor = run_program(ca_monitor_path, arguments);
    EXPECT_EQ(monitor.exit_status, 2);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const std::string reason =
            (c.channel == c.input ? "" : c.input + ": ") + "No such file or directory";
        expected.push_back(R"({"type":"error","channel":")" + c.channel + R"(","reason":")" +
                           reason + R"("})");
    }
    EXPECT_EQ(lines_of(monitor.out), expected);
}

// A command line refused: exit status 2 before anything is read, naming what is wrong, with the
// usage.
TEST(Monitor, RefusesWrongOperandsAndOptions)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{}, "no channel given: give one [NAME=]INPUT at least"},
        {{"a=/dev/null", "a=/dev/zero"}, "two channels named 'a'"},
        {{"/dev/null", "/dev/null"}, "two channels named '/dev/null'"},
        {{"a="}, "no INPUT after 'a='"},
        {{"-", "b=-"}, "standard input read by two channels, '-' and 'b'"},
        {{"n=udp://1.2.3.4"}, "invalid network input 'udp://1.2.3.4': no :PORT after the address"},
        {{"--threads=0", "x"}, "invalid --threads '0' (a whole number from 1 to 1024)"},
        {{"--threads=1025", "x"}, "invalid --threads '1025' (a whole number from 1 to 1024)"},
        {{"--listen=9100", "x"},
         "invalid --listen '9100' ([ADDRESS]:PORT: no :PORT after the address)"},
        {{"--listen=localhost:9100", "x"},
         "invalid --listen 'localhost:9100' ([ADDRESS]:PORT: 'localhost' is a host name; give an "
         "address)"},
        {{"--listen=[::1]:0", "x"},
         "invalid --listen '[::1]:0' ([ADDRESS]:PORT: port '0' is not a number from 1 to 65535)"},
        {{"--listen=::1:9100", "x"},
         "invalid --listen '::1:9100' ([ADDRESS]:PORT: an IPv6 address goes in brackets, as "
         "[::1])"},
        {{"--listen=1.2.3.4@5.6.7.8:1", "x"},
         "invalid --listen '1.2.3.4@5.6.7.8:1' ([ADDRESS]:PORT: give [ADDRESS]:PORT alone)"},
        {{"--limit=PAT_interval=x", "x"},
         "invalid --limit 'PAT_interval=x' (KIND=SECONDS or KIND=off, KIND the fault of a gap, "
         "SECONDS a positive decimal at most 86400: see --help)"},
        {{"--files", "x"}, "unknown option '--files'"},
    };
    for (const Case& c : cases) {
        const Program_run monitor = run_program(ca_monitor_path, c.arguments);
        EXPECT_EQ(monitor.exit_status, 2) << c.said;
        EXPECT_TRUE(monitor.err.starts_with("ca_monitor: " + c.said + "\nUsage: ca_monitor "))
            << monitor.err;
        EXPECT_EQ(monitor.out, "");
    }
    // Each form of --listen that is right is taken, with nothing said of it, on a port free a
    // moment before; [::1] is refused, saying why, where the HTTP server was built without IPv6.
    for (const char* address : {"127.0.0.1", "[::1]", ""}) {
        const std::string listen =
            std::string{address} + ":" + std::to_string(network_test::free_port(SOCK_STREAM));
        const Program_run monitor =
            run_program(ca_monitor_path, {"--listen=" + listen, "/dev/null"});
        if (monitor.err.ends_with(": the HTTP server (civetweb) was built without IPv6\n")) {
            EXPECT_EQ(monitor.err, "ca_monitor: cannot listen on " + listen +
                                       ": the HTTP server (civetweb) was built without IPv6\n");
            EXPECT_EQ(monitor.exit_status, 2);
            continue;
        }
        EXPECT_EQ(monitor.exit_status, 0) << listen << ": " << monitor.err;
        EXPECT_EQ(monitor.err, "");
    }
}

} // namespace
