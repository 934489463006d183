// ca_monitor on real loopback sockets: several channels at once, one clean, one with RTP loss, one
// fed garbage, one stalled and one that cannot be bound, each channel's map and fault lines those
// of ca_stream_map fed the same datagrams; a scrape while the channels are read, family by
// family the metrics of the bytes sent so far; SIGTERM while scrapes are served; a --listen port
// already taken.
#include <ca_programs/channel_snapshot.hpp>
#include <ca_programs/metrics.hpp>

#include "channel_snapshots.hpp"
#include "child_process.hpp"
#include "example_streams.hpp"
#include "http_get.hpp"
#include "live_child.hpp"
#include "monitor_output.hpp"
#include "monitor_paths.hpp"
#include "network_test_support.hpp"
#include "rtp_packets.hpp"
#include "scratch_folder.hpp"
#include "stream_text.hpp"

#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using monitor_output::lines_of;
using monitor_output::objects_of;

using Snapshots = std::vector<std::shared_ptr<const ca_programs::channel_snapshot>>;

constexpr std::size_t payload_size = std::size_t{7} * 188;
constexpr std::size_t RTP_header_size = 12;

// `stream` in datagrams of seven packets: raw, or each in an RTP packet of payload type 33 whose
// sequence_number wraps on the way.
std::vector<Bytes> datagrams_of(const Bytes& stream, bool rtp)
{
    std::vector<Bytes> datagrams;
    std::uint16_t sequence_number = 65530;
    for (std::size_t at = 0; at < stream.size(); at += payload_size) {
        Bytes payload = slice(stream, at, payload_size);
        if (rtp) {
            payload = rtp_bytes({.sequence_number = sequence_number++, .payload = payload});
        }
        datagrams.push_back(std::move(payload));
    }
    return datagrams;
}

// A monitor running, with the UDP port of each of its operands that had "PORT" (in their order)
// and the TCP port that "LISTEN" in its arguments stands for.
struct Monitor {
    std::unique_ptr<Live_child> child;
    std::vector<std::uint16_t> ports;
    std::uint16_t listen_port = 0;
};

// Starts ca_monitor with `arguments` and `operands`, each "PORT" a free UDP port of its own and
// "LISTEN" a free TCP port, and waits until it holds every UDP port. A port that another process
// took meanwhile makes the monitor end (its --listen) or not hold it: it is started again on
// other ports, so that datagrams are sent only to sockets of its own.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): options, then operands, as typed
Monitor start_monitor(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& operands)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        Monitor monitor;
        monitor.listen_port = network_test::free_port(SOCK_STREAM);
        std::vector<std::string> all;
        for (std::string argument : arguments) {
            if (const std::size_t at = argument.find("LISTEN"); at != std::string::npos) {
                argument.replace(at, 6, std::to_string(monitor.listen_port));
            }
            all.push_back(argument);
        }
        for (std::string operand : operands) {
            if (const std::size_t at = operand.find("PORT"); at != std::string::npos) {
                std::uint16_t port = 0;
                do {
                    port = network_test::free_port();
                } while (std::find(monitor.ports.begin(), monitor.ports.end(), port) !=
                         monitor.ports.end());
                monitor.ports.push_back(port);
                operand.replace(at, 4, std::to_string(port));
            }
            all.push_back(operand);
        }
        monitor.child = std::make_unique<Live_child>(ca_monitor_path, all);
        bool bound = true;
        for (const std::uint16_t port : monitor.ports) {
            bound = bound && network_test::wait_until_bound(*monitor.child, port);
        }
        if (bound) {
            return monitor;
        }
    }
    throw std::runtime_error{"the monitor did not bind its ports"};
}

// Reads the child's output into `said` until one of its lines starts with `start` and holds
// `part`; fails the test when none does within child_patience.
void read_until_line(Live_child& child, std::string& said, const std::string& start,
                     const std::string& part)
{
    const auto give_up = std::chrono::steady_clock::now() + child_patience;
    while (true) {
        for (const std::string& line : lines_of(said)) {
            if (line.starts_with(start) && line.find(part) != std::string::npos) {
                return;
            }
        }
        const auto left = give_up - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            ADD_FAILURE() << "no line " << start << "..." << part << " in:\n" << said;
            return;
        }
        said += child.read_until("\n", std::chrono::ceil<std::chrono::milliseconds>(left));
    }
}

std::string stall_at(std::size_t offset)
{
    return R"("offset":)" + std::to_string(offset) + R"(,"fault":"input_stalled")";
}

// ca_stream_map --json --stall=0.2 on `operand` ("PORT" in it a port of its own), fed
// `datagrams` from `to` once it has stalled from its start, and interrupted by SIGTERM once it
// has stalled again after `bytes`: its map, its input named "x".
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
std::string map_of_datagrams(const std::string& operand, const std::string& to,
                             const std::vector<Bytes>& datagrams, std::size_t bytes)
{
    const network_test::Listening listening = network_test::start_listening(
        ca_stream_map_path, {"--json", "--stall=0.2", "--report-every=0.05"}, operand);
    Live_child& child = *listening.child;
    child.read_until(stall_at(0));
    if (!datagrams.empty()) {
        network_test::Sender{to}.send(to, listening.port, datagrams);
        child.read_until(stall_at(bytes));
    }
    child.send(SIGTERM);
    const Child_end end = child.wait_for_end();
    const std::size_t map = end.output.rfind(R"({"type":"map")");
    if (map == std::string::npos) {
        return "no map in: " + end.output;
    }
    return replaced(end.output.substr(map), R"("file":")" + listening.operand + R"(")",
                    R"("file":"x")");
}

// Each channel stalls from its start (--stall is every channel's), is then sent its datagrams and
// stalls again after them; at SIGTERM each map, in the order of the operands, and each channel's
// fault lines as found are those of ca_stream_map fed the same datagrams. The channel whose port
// is taken says so, and the exit status is 2.
TEST(MonitorLive, ReadsChannelsOfSocketsAtOnceEachAsTheMapDoes)
{
    const Bytes stream = example_streams::two_programs();
    const std::vector<Bytes> raw = datagrams_of(stream, false);
    std::vector<Bytes> lossy = datagrams_of(stream, true);
    lossy.erase(lossy.begin() + 3);
    std::vector<Bytes> garbage = raw;
    garbage.insert(garbage.begin() + 20, Bytes{0x01, 0x02, 0x03});
    garbage.insert(garbage.begin() + 5, Bytes(100, 0xFF));
    struct Channel {
        std::string name;
        std::string operand; // "PORT" for a port of its own
        std::string to;
        std::vector<Bytes> datagrams;
        std::size_t bytes; // taken of them
        std::string shows; // a fault of its map
    };
    const std::vector<Channel> channels = {
        {"clean", "udp://127.0.0.1:PORT", "127.0.0.1", raw, stream.size(),
         "ECM_PID_without_packets"},
        {"lossy", "rtp://[::1]:PORT", "::1", lossy, stream.size() - payload_size,
         "RTP_packets_lost"},
        {"garbage", "udp://[::1]:PORT", "::1", garbage, stream.size(),
         "datagram_not_transport_stream"},
        {"stalled", "rtp://127.0.0.1:PORT", "127.0.0.1", {}, 0, "input_stalled"},
    };
    const network_test::Taken_port taken;
    std::vector<std::string> operands;
    operands.reserve(channels.size() + 1);
    for (const Channel& channel : channels) {
        operands.push_back(channel.name + "=" + channel.operand);
    }
    operands.push_back("unbound=udp://127.0.0.1:" + std::to_string(taken.port()));
    const Monitor monitor = start_monitor({"--json", "--stall=0.2"}, operands);
    Live_child& child = *monitor.child;
    std::string said;
    const auto fault_of = [](const Channel& channel) {
        return R"({"type":"fault","channel":")" + channel.name + R"(")";
    };
    for (const Channel& channel : channels) {
        read_until_line(child, said, fault_of(channel), stall_at(0));
    }
    for (std::size_t at = 0; at < channels.size(); ++at) {
        const Channel& channel = channels[at];
        network_test::Sender{channel.to}.send(channel.to, monitor.ports[at], channel.datagrams);
    }
    for (const Channel& channel : channels) {
        if (!channel.datagrams.empty()) {
            read_until_line(child, said, fault_of(channel), stall_at(channel.bytes));
        }
    }
    child.send(SIGTERM);
    const Child_end end = child.wait_for_end();
    said += end.output;

    EXPECT_EQ(end.killed_by, -1);
    EXPECT_EQ(end.exit_status, 2);
    // Written from several threads, no line runs into another.
    for (const std::string& line : lines_of(said)) {
        EXPECT_TRUE((line.starts_with(R"({"type":")") && line.ends_with("}")) ||
                    line.starts_with("ca_monitor: unbound: "))
            << line;
    }
    EXPECT_EQ(
        objects_of(said, "error", "unbound"),
        std::vector<std::string>{
            R"({"type":"error","channel":"unbound","reason":"cannot bind: Address already in use"})"});
    EXPECT_NE(said.find("ca_monitor: unbound: cannot bind: Address already in use\n"),
              std::string::npos);
    EXPECT_EQ(objects_of(said, "map", "unbound"), std::vector<std::string>{});
    std::size_t previous_map = 0;
    for (const Channel& channel : channels) {
        SCOPED_TRACE(channel.name);
        const std::vector<std::string> maps = objects_of(said, "map", channel.name);
        ASSERT_EQ(maps.size(), 1U);
        const std::size_t at = said.find(maps[0]);
        EXPECT_GT(at, previous_map);
        previous_map = at;
        EXPECT_EQ(monitor_output::as_map_of_file(maps[0], channel.name, "x") + "\n",
                  map_of_datagrams(channel.operand, channel.to, channel.datagrams, channel.bytes));
        EXPECT_NE(maps[0].find(R"("fault":")" + channel.shows + R"(")"), std::string::npos);
        std::vector<std::string> faults;
        for (const std::string& line : objects_of(said, "fault", channel.name)) {
            faults.push_back(monitor_output::fault_members(line));
        }
        EXPECT_EQ(faults, monitor_output::faults_of_map(maps[0]));
    }
}

// Two groups on one port, as a headend sends its channels, inside a network namespace of the
// test's own: each channel takes its group's datagrams alone, its map that of ca_stream_map fed
// the same datagrams over unicast.
TEST(MonitorLive, TellsGroupsOnOnePortApart)
{
    const Bytes first = example_streams::two_programs();
    const Bytes second = example_streams::all().front().bytes;
    const std::vector<Bytes> raw = datagrams_of(first, false);
    const std::vector<Bytes> rtp = datagrams_of(second, true);
    const std::optional<std::string> maps =
        network_test::in_network_namespace(network_test::multicast_namespace_setup, [&] {
            const std::uint16_t number = network_test::free_port();
            const std::string port = std::to_string(number);
            Live_child child{ca_monitor_path,
                             {"--json", "--stall=0.2", "one=udp://@239.1.1.1:" + port,
                              "two=rtp://239.1.1.2:" + port + "?interface=lo"}};
            std::string said;
            for (const char* name : {"one", "two"}) {
                read_until_line(child, said, std::string{R"({"type":"fault","channel":")"} + name,
                                stall_at(0));
            }
            network_test::Sender{"127.0.0.1"}.send("239.1.1.1", number, raw);
            network_test::Sender{"127.0.0.1"}.send("239.1.1.2", number, rtp);
            read_until_line(child, said, R"({"type":"fault","channel":"one")",
                            stall_at(first.size()));
            read_until_line(child, said, R"({"type":"fault","channel":"two")",
                            stall_at(second.size()));
            child.send(SIGTERM);
            said += child.wait_for_end().output;
            std::string both;
            for (const char* name : {"one", "two"}) {
                const std::vector<std::string> found = objects_of(said, "map", name);
                both += found.size() == 1 ? monitor_output::as_map_of_file(found[0], name, "x")
                                          : "no map of " + std::string{name} + " in " + said;
                both += "\n";
            }
            return both;
        });
    if (!maps) {
        GTEST_SKIP() << "no network namespace can be made (not root)";
    }
    EXPECT_EQ(*maps, map_of_datagrams("udp://127.0.0.1:PORT", "127.0.0.1", raw, first.size()) +
                         map_of_datagrams("rtp://127.0.0.1:PORT", "127.0.0.1", rtp, second.size()));
}

// Polls GET /metrics of `port` until the scrape holds `line`, child_patience at most: the last
// scrape.
std::string scrape_until(std::uint16_t port, const std::string& line)
{
    const auto give_up = std::chrono::steady_clock::now() + child_patience;
    std::string body;
    while (std::chrono::steady_clock::now() < give_up) {
        body = http_test::get("127.0.0.1", port, "/metrics").body;
        if (body.find("\n" + line + "\n") != std::string::npos) {
            return body;
        }
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no " << line << " in the scrape:\n" << body;
    return body;
}

constexpr std::array<const char*, 2> timestamp_families = {
    "ca_channel_last_datagram_timestamp_seconds", "ca_section_last_timestamp_seconds"};

// The series of the channel `channel` in the text format `text`, by family. The values of the
// timestamps are left out: those of a real scrape must lie within [from, to] (Unix seconds).
// NOLINTBEGIN(bugprone-easily-swappable-parameters): named at each call
std::map<std::string, std::vector<std::string>>
series_of(const std::string& text, const std::string& channel, double from = 0, double to = 0)
// NOLINTEND(bugprone-easily-swappable-parameters)
{
    std::map<std::string, std::vector<std::string>> families;
    for (std::string line : lines_of(text)) {
        if (line.starts_with("#") ||
            line.find(R"(channel=")" + channel + R"(")") == std::string::npos) {
            continue;
        }
        const std::string family = line.substr(0, line.find('{'));
        if (std::find(timestamp_families.begin(), timestamp_families.end(), family) !=
            timestamp_families.end()) {
            const std::size_t value = line.rfind(' ') + 1;
            if (to > 0) {
                const double time = std::stod(line.substr(value));
                EXPECT_GE(time, from) << line;
                EXPECT_LE(time, to) << line;
            }
            line.resize(value);
            line += "T";
        }
        families[family].push_back(line);
    }
    return families;
}

// The series of `channel` in `scrape` are those of `expected`, family by family.
void expect_same_series(const std::string& scrape, const std::string& expected,
                        const std::string& channel, double from, double to)
{
    SCOPED_TRACE(channel);
    std::map<std::string, std::vector<std::string>> scraped = series_of(scrape, channel, from, to);
    for (const auto& [family, series] : series_of(expected, channel)) {
        EXPECT_EQ(scraped[family], series) << family;
        scraped.erase(family);
    }
    for (const auto& [family, series] : scraped) {
        ADD_FAILURE() << "a family more: " << family;
    }
}

double unix_now()
{
    return std::chrono::duration<double>{std::chrono::system_clock::now().time_since_epoch()}
        .count();
}

// The snapshot of the network channel `name` that took `datagrams` (each an RTP packet), `lost`
// of them lost in one gap, read while it goes on.
std::shared_ptr<const ca_programs::channel_snapshot>
network_snapshot(const std::string& name, const std::vector<Bytes>& datagrams, std::uint32_t lost)
{
    Bytes bytes;
    for (const Bytes& datagram : datagrams) {
        bytes += slice(datagram, RTP_header_size);
    }
    auto snapshot = channel_snapshots::snapshot_of(name, bytes);
    snapshot->network = true;
    snapshot->datagrams = datagrams.size();
    snapshot->datagrams_lost = lost;
    snapshot->last_datagram_time = 0; // its value is not compared
    if (lost > 0) {
        conditional_access::count_fault(
            snapshot->faults,
            {.kind = conditional_access::fault_kind::RTP_packets_lost, .value = lost});
    }
    return snapshot;
}

void expect_promtool_accepts(const std::string& scrape)
{
    // NOLINTNEXTLINE(cert-env33-c): whether promtool is installed, as a shell finds it
    if (std::system("command -v promtool >/dev/null") != 0) {
        std::puts("promtool is not installed (Debian package prometheus): its check is skipped");
        return;
    }
    const Scratch_folder folder;
    const std::string file = folder.file("scrape.txt", {scrape.begin(), scrape.end()});
    // NOLINTNEXTLINE(cert-env33-c): promtool reads the scrape on its standard input
    FILE* const promtool = popen(("promtool check metrics < " + file + " 2>&1").c_str(), "r");
    ASSERT_NE(promtool, nullptr);
    std::string said;
    for (int c = std::fgetc(promtool); c != EOF; c = std::fgetc(promtool)) {
        said.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(pclose(promtool), 0) << said;
    EXPECT_EQ(said, "");
}

// A scrape while an RTP channel is read, after part of its datagrams (one of them lost) and after
// all: family by family, the metrics of a snapshot of the bytes sent so far, taken at most a
// second before; beside it a file read to its end, down, its end's faults counted. Prometheus
// takes the real scrape.
TEST(MonitorLive, ScrapeShowsTheMapsOfWhatWasSentSoFar)
{
    const Scratch_folder folder;
    const Bytes stream = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", stream);
    std::vector<Bytes> datagrams = datagrams_of(stream, true);
    datagrams.erase(datagrams.begin() + 3);
    const double start = unix_now();
    const Monitor monitor = start_monitor({"--listen=127.0.0.1:LISTEN", "--stall=3600"},
                                          {"live=rtp://127.0.0.1:PORT", "file=" + file});
    const auto file_ended = channel_snapshots::snapshot_of("file", stream, true);
    const std::size_t half = datagrams.size() / 2;
    for (const std::size_t sent : {half, datagrams.size()}) {
        SCOPED_TRACE(sent);
        const std::vector<Bytes> so_far(datagrams.begin(),
                                        datagrams.begin() + static_cast<std::ptrdiff_t>(sent));
        const std::vector<Bytes> now(
            so_far.begin() + static_cast<std::ptrdiff_t>(sent == half ? 0 : half), so_far.end());
        network_test::Sender{"127.0.0.1"}.send("127.0.0.1", monitor.ports[0], now);
        const auto live = network_snapshot("live", so_far, 1);
        const std::string scrape =
            scrape_until(monitor.listen_port, R"(ca_channel_bytes_total{channel="live"} )" +
                                                  std::to_string(live->map.bytes));
        const std::string expected = prometheus::TextSerializer{}.Serialize(
            ca_programs::metric_families(Snapshots{live, file_ended}, "x"));
        const double scraped = unix_now();
        expect_same_series(scrape, expected, "live", start, scraped);
        expect_same_series(scrape, expected, "file", start, scraped);
        // What the comparison stands on.
        EXPECT_NE(scrape.find(R"(ca_channel_up{channel="live"} 1)"), std::string::npos);
        EXPECT_NE(scrape.find(R"(ca_channel_datagrams_lost_total{channel="live"} 1)"),
                  std::string::npos);
        EXPECT_NE(
            scrape.find(R"(ca_faults_total{channel="file",kind="ECM_PID_without_packets"} 1)"),
            std::string::npos);
        if (sent == datagrams.size()) {
            EXPECT_NE(scrape.find(R"(ca_ecm_changes_total{channel="live",pid="0x0500"} 5)"),
                      std::string::npos);
            expect_promtool_accepts(scrape);
        }
    }
    monitor.child->send(SIGTERM);
    const Child_end end = monitor.child->wait_for_end();
    EXPECT_EQ(end.exit_status, 1);
}

// SIGTERM while a client reads a large scrape slowly, or while scrapes follow one another: the
// program ends, with every map and its status, without a crash or a hang.
TEST(MonitorLive, EndsAtSigtermDuringAScrape)
{
    const Scratch_folder folder;
    const std::string file = folder.file("two_programs.ts", example_streams::two_programs());
    std::vector<std::string> operands{"live=udp://127.0.0.1:PORT"};
    // A scrape far larger than a socket's buffers, so that a slow client holds its sending up.
    constexpr int files = 100;
    for (int channel = 0; channel < files; ++channel) {
        operands.push_back("file_" + std::to_string(channel) + "=" + file);
    }
    struct Client_case {
        const char* name;
        // Scrapes `port`; `started` once the first scrape has begun.
        std::function<void(std::uint16_t port, std::promise<void>& started)> scrape;
    };
    const std::vector<Client_case> cases = {
        {"a slow reader",
         [](std::uint16_t port, std::promise<void>& started) {
             const http_test::Connection connection{"127.0.0.1", port};
             connection.send_all("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
             std::string got = connection.receive(100);
             started.set_value();
             for (std::string piece; !(piece = connection.receive(4096)).empty();) {
                 got += piece;
                 std::this_thread::sleep_for(1ms);
             }
             EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 100);
             EXPECT_NE(got.find(R"(ca_channel_up{channel="file_99"} 0)"), std::string::npos);
         }},
        {"scrapes in a loop",
         [](std::uint16_t port, std::promise<void>& started) {
             bool first = true;
             try {
                 while (true) {
                     const http_test::Response response =
                         http_test::get("127.0.0.1", port, "/metrics");
                     // Once the endpoint is stopping, a scrape is told so, never 404.
                     EXPECT_TRUE(response.status == 200 || response.status == 503)
                         << response.status;
                     if (std::exchange(first, false)) {
                         started.set_value();
                     }
                 }
             } catch (const std::runtime_error&) {
                 // The endpoint has stopped.
             }
             EXPECT_FALSE(first);
         }},
    };
    for (const Client_case& c : cases) {
        SCOPED_TRACE(c.name);
        const Monitor monitor = start_monitor({"--listen=127.0.0.1:LISTEN"}, operands);
        // Every file read to its end, its map read from the pipe, which would else fill and
        // hold the monitor's output up.
        for (int channel = 0; channel < files; ++channel) {
            monitor.child->read_until(": map\n");
        }
        scrape_until(monitor.listen_port,
                     "ca_channel_up{channel=\"file_" + std::to_string(files - 1) + "\"} 0");
        std::promise<void> started;
        std::future<void> client =
            std::async(std::launch::async, [&] { c.scrape(monitor.listen_port, started); });
        started.get_future().wait();
        monitor.child->send(SIGTERM);
        const Child_end end = monitor.child->wait_for_end();
        client.get();

        EXPECT_EQ(end.killed_by, -1);
        EXPECT_EQ(end.exit_status, 1);
        EXPECT_NE(end.output.find("live: map\n"), std::string::npos);
        EXPECT_TRUE(end.output.ends_with("live: interrupted at byte 0\n"))
            << end.output.substr(end.output.size() - std::min<std::size_t>(end.output.size(), 200));
    }
}

// A --listen port already taken: exit status 2, said on standard error, before any channel is
// read.
TEST(MonitorLive, RefusesAListenPortAlreadyTaken)
{
    const network_test::Taken_port taken{SOCK_STREAM};
    const std::string port = std::to_string(taken.port());
    const Program_run monitor =
        run_program(ca_monitor_path, {"--listen=127.0.0.1:" + port, "piped=-"}, Stdout::captured,
                    Piped_input{.bytes = example_streams::two_programs(), .largest_piece = 5000});

    EXPECT_EQ(monitor.exit_status, 2);
    EXPECT_EQ(monitor.err, "ca_monitor: cannot listen on 127.0.0.1:" + port +
                               ": cannot bind to 127.0.0.1:" + port +
                               ": 98 (Address already in use)\n");
    EXPECT_EQ(monitor.out, "");
}

} // namespace
