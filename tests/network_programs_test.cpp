// The stream programs on network inputs that real datagrams reach: RTP with CSRCs, an extension
// and padding over loopback, and multicast, any-source and source-specific, IPv4 and IPv6, inside
// a network namespace of the test's own. The map (and the scan) of what was received is that of
// the same bytes read from a file; a source-specific input never sees another source's datagrams;
// the faults of the datagrams are said with the map.
#include "child_process.hpp"
#include "example_streams.hpp"
#include "live_child.hpp"
#include "live_program_paths.hpp"
#include "network_test_support.hpp"
#include "rtp_packets.hpp"
#include "scratch_folder.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t datagram_payload = std::size_t{7} * 188;

// How the stream's bytes go into datagrams: raw, or in RTP packets of payload type 33 whose
// headers vary (CSRCs, an extension, padding) from one datagram to the next.
enum class Carriage { raw, rtp };

std::vector<Bytes> datagrams_of(const Bytes& stream, Carriage carriage)
{
    std::vector<Bytes> datagrams;
    std::uint16_t sequence_number = 65530; // the sequence wraps on the way
    for (std::size_t at = 0; at < stream.size(); at += datagram_payload) {
        const auto end = stream.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(stream.size(), at + datagram_payload));
        Bytes payload(stream.begin() + static_cast<std::ptrdiff_t>(at), end);
        if (carriage == Carriage::raw) {
            datagrams.push_back(std::move(payload));
            continue;
        }
        const auto shape = static_cast<std::uint8_t>(datagrams.size() % 4);
        datagrams.push_back(rtp_bytes({
            .sequence_number = sequence_number++,
            .CSRC_count = static_cast<std::uint8_t>(shape == 1 || shape == 3 ? 2 : 0),
            .extension_length = shape >= 2 ? std::optional<std::uint16_t>{1} : std::nullopt,
            .padding = static_cast<std::uint8_t>(shape == 3 ? 5 : 0),
            .payload = std::move(payload),
        }));
    }
    return datagrams;
}

// ca_stream_map --json on `operand` (PORT in it replaced by a port of its own) while `sent` is
// sent to it once it holds the port, interrupted once a report says `bytes` have come: its
// output, with the operand replaced by `file_name`, and "interrupted" as for a file, then its
// exit status on a line of its own.
std::string map_received(const std::string& operand, const std::vector<network_test::Sending>& sent,
                         std::size_t bytes, const std::string& file_name)
{
    const network_test::Listening listening = network_test::start_listening(
        ca_stream_map_path, {"--json", "--report-every=0.05"}, operand);
    Live_child& child = *listening.child;
    // The socket is bound before the group is joined: the first report comes once it is.
    child.read_until("\n");
    network_test::send_all(sent, listening.port);
    child.read_until(R"("bytes":)" + std::to_string(bytes) + ",");
    child.send(SIGINT);
    const Child_end end = child.wait_for_end();
    const std::size_t map = end.output.rfind(R"({"type":"map")");
    if (map == std::string::npos) {
        return "no map in: " + end.output;
    }
    return replaced(replaced(end.output.substr(map), listening.operand, file_name),
                    R"("interrupted":true)", R"("interrupted":false)") +
           "exit status " + std::to_string(end.exit_status) + "\n";
}

std::string map_of_file(const std::string& file)
{
    const Program_run run = run_program(ca_stream_map_path, {"--json", file});
    return run.out + "exit status " + std::to_string(run.exit_status) + "\n";
}

TEST(NetworkMap, OfRtpOverLoopbackIsThatOfTheFile)
{
    const Scratch_folder folder;
    const Bytes stream = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", stream);
    const std::string from_file = map_of_file(file);
    // udp:// takes RTP of payload type 33 as rtp:// does.
    for (const std::string operand : {"udp://127.0.0.1:PORT", "rtp://[::1]:PORT", "rtp://:PORT"}) {
        const std::string to = operand.find("127") != std::string::npos ? "127.0.0.1" : "::1";
        EXPECT_EQ(map_received(operand, {{to, to, datagrams_of(stream, Carriage::rtp)}},
                               stream.size(), file),
                  from_file)
            << operand;
    }
}

TEST(NetworkScan, OfRtpOverLoopbackIsThatOfTheFile)
{
    const Scratch_folder folder;
    // The last packet's fault is said once the last datagram has been read: then the scan is
    // interrupted, as a live input ends.
    const Bytes stream = example_streams::two_programs() +
                         ::stream({{.PID = 0x0001, .transport_error_indicator = true}});
    const std::string file = folder.file("two_programs.ts", stream);
    const Program_run from_file = run_program(ca_section_scan_path, {"--json", file});
    const network_test::Listening listening =
        network_test::start_listening(ca_section_scan_path, {"--json"}, "rtp://127.0.0.1:PORT");
    Live_child& child = *listening.child;
    network_test::Sender{"127.0.0.1"}.send("127.0.0.1", listening.port,
                                           datagrams_of(stream, Carriage::rtp));
    std::string said =
        child.read_until(R"("offset":)" + std::to_string(stream.size() - 188) + R"(,"fault":)");
    child.send(SIGINT);
    const Child_end end = child.wait_for_end();
    said += end.output;

    EXPECT_EQ(replaced(replaced(said, listening.operand, file), R"("interrupted":true)",
                       R"("interrupted":false)"),
              from_file.out);
    EXPECT_EQ(end.exit_status, from_file.exit_status);
}

TEST(NetworkMap, SaysTheDatagramsFaultsAmongTheStreams)
{
    std::vector<Bytes> datagrams = datagrams_of(example_streams::two_programs(), Carriage::rtp);
    // The fourth is lost, garbage follows the ninth that comes, and the last comes twice. The
    // datagrams after the lost one are held until the window is full, so the garbage comes when
    // no more than the first three have been taken.
    datagrams.erase(datagrams.begin() + 3);
    datagrams.insert(datagrams.begin() + 9, Bytes{0x47, 0x00});
    datagrams.push_back(datagrams.back());
    const network_test::Listening listening = network_test::start_listening(
        ca_stream_map_path, {"--report-every=0.05"}, "rtp://127.0.0.1:PORT");
    Live_child& child = *listening.child;
    const std::string& operand = listening.operand;
    network_test::Sender{"127.0.0.1"}.send("127.0.0.1", listening.port, datagrams);
    std::string said = child.read_until("sequence_number 79 repeated");
    child.send(SIGINT);
    const Child_end end = child.wait_for_end();
    said += end.output;

    const std::string prefix = "ca_stream_map: " + operand + ": byte ";
    EXPECT_NE(said.find(prefix + "3948: 1 RTP datagram lost before sequence_number 65534\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(prefix + "3948: datagram of 2 bytes is not an RTP packet, dropped\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(prefix + "111484: RTP sequence_number 79 repeated, datagram dropped\n"),
              std::string::npos)
        << said;
    // What was lost is missing from the map too: the stream's bytes less one datagram's.
    EXPECT_NE(said.find("stream: 188-byte packets, 111484 bytes, 593 packets"), std::string::npos)
        << said;
    EXPECT_EQ(end.exit_status, 1);
}

// Datagrams swapped on the way, or one of them overtaken by several, are put back in order: the
// map is that of the file, without a fault of the datagrams.
TEST(NetworkMap, OfRtpReorderedOnTheWayIsThatOfTheFile)
{
    const Scratch_folder folder;
    const Bytes stream = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", stream);
    std::vector<Bytes> datagrams = datagrams_of(stream, Carriage::rtp);
    std::swap(datagrams[2], datagrams[3]);
    std::rotate(datagrams.begin() + 10, datagrams.begin() + 11, datagrams.begin() + 20);
    std::swap(datagrams[datagrams.size() - 2], datagrams.back());

    EXPECT_EQ(map_received("rtp://127.0.0.1:PORT", {{"127.0.0.1", "127.0.0.1", datagrams}},
                           stream.size(), file),
              map_of_file(file));
}

// A datagram lost near the end, and a silence after the last: the stall gives the lost one up
// and takes those held after it before it is said, so the map has every byte that came.
TEST(NetworkMap, TakesWhatTheWindowHoldsAtAStall)
{
    const Bytes stream = example_streams::two_programs();
    std::vector<Bytes> datagrams = datagrams_of(stream, Carriage::rtp);
    const std::size_t lost = datagrams.size() - 5;
    datagrams.erase(datagrams.begin() + static_cast<std::ptrdiff_t>(lost));
    const std::size_t came = stream.size() - datagram_payload;
    const auto after_lost = static_cast<std::uint16_t>(65530 + lost + 1);
    const network_test::Listening listening =
        network_test::start_listening(ca_stream_map_path, {"--stall=0.2"}, "rtp://127.0.0.1:PORT");
    Live_child& child = *listening.child;
    network_test::Sender{"127.0.0.1"}.send("127.0.0.1", listening.port, datagrams);
    const std::string prefix = "ca_stream_map: " + listening.operand + ": byte ";
    const std::string lost_line = prefix + std::to_string(lost * datagram_payload) +
                                  ": 1 RTP datagram lost before sequence_number " +
                                  std::to_string(after_lost) + "\n";
    std::string said = child.read_until(lost_line);
    said += child.read_until(prefix + std::to_string(came) + ": no datagram for 0.200 s\n");
    child.send(SIGINT);
    const Child_end end = child.wait_for_end();

    EXPECT_NE(said.find(lost_line), std::string::npos) << said;
    EXPECT_NE(end.output.find("stream: 188-byte packets, " + std::to_string(came) + " bytes,"),
              std::string::npos)
        << end.output;
    EXPECT_EQ(end.exit_status, 1);
}

// How many times `pattern` matches in `text`, and the sum of its first group's numbers.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a text and a pattern, named at each call
std::pair<std::size_t, std::uint64_t> matches_of(const std::string& text,
                                                 const std::string& pattern)
{
    const std::regex expression{pattern};
    std::pair<std::size_t, std::uint64_t> found{0, 0};
    for (auto match = std::sregex_iterator{text.begin(), text.end(), expression};
         match != std::sregex_iterator{}; ++match) {
        ++found.first;
        if (match->size() > 1) {
            found.second += std::stoull((*match)[1].str());
        }
    }
    return found;
}

// RTP of another payload type read as udp://, a datagram's fault each: ten of them are written
// in a second, the rest counted and summed up once it has passed; the count of faults has them
// all.
TEST(NetworkInput, WritesTenFaultsOfAKindASecondOfAFlood)
{
    std::vector<Bytes> flood;
    for (std::uint16_t number = 0; number < 100; ++number) {
        flood.push_back(rtp_bytes(
            {.payload_type = 96, .sequence_number = number, .payload = Bytes(1316, 0x47)}));
    }
    struct Flood_case {
        const char* program;
        std::vector<std::string> arguments;
        std::string fault;      // each fault written
        std::string suppressed; // each count of those not written, the count its group
        std::string total;      // at the end
        std::string until;      // in the first count, which comes once the second has passed
    };
    const std::string reason =
        "RTP datagram of 1328 bytes with payload type 96, not 33: read it as rtp://, dropped";
    for (const Flood_case& c : std::vector<Flood_case>{
             {ca_section_scan_path,
              {"--json", "--stall=3600"},
              R"(\{"type":"fault","file":"[^"]+","offset":0,)"
              R"("fault":"datagram_not_transport_stream","PID":null,"reason":")" +
                  reason + R"("\})",
              R"(\{"type":"suppressed","file":"[^"]+","fault":"datagram_not_transport_stream",)"
              R"("count":([0-9]+)\})",
              R"("faults":100,"interrupted":true})",
              R"("type":"suppressed")"},
             {ca_stream_map_path,
              {"--stall=3600"},
              "ca_stream_map: [^:]+:[^:]+:[0-9]+: byte 0: " + reason + "\n",
              "ca_stream_map: [^:]+:[^:]+:[0-9]+: ([0-9]+) more datagram_not_transport_stream "
              "in the last second\n",
              "faults: 100 datagram_not_transport_stream\n",
              " in the last second\n"},
         }) {
        SCOPED_TRACE(c.program);
        const network_test::Listening listening =
            network_test::start_listening(c.program, c.arguments, "udp://127.0.0.1:PORT");
        Live_child& child = *listening.child;
        network_test::Sender{"127.0.0.1"}.send("127.0.0.1", listening.port, flood);
        std::string said = child.read_until(c.until);
        child.send(SIGINT);
        const Child_end end = child.wait_for_end();
        said += end.output;

        // A burst may fall on both sides of a second's end: each second then has its own ten.
        const auto [written, none] = matches_of(said, c.fault);
        const auto [sums, counted] = matches_of(said, c.suppressed);
        EXPECT_GE(written, 10U) << said;
        EXPECT_LE(written, 20U) << said;
        EXPECT_GE(sums, 1U) << said;
        EXPECT_EQ(written + counted, 100U) << said;
        EXPECT_NE(said.find(c.total), std::string::npos) << said;
        EXPECT_EQ(end.exit_status, 1);
    }
}

TEST(NetworkMap, OfMulticastInANamespaceIsThatOfTheFile)
{
    const Scratch_folder folder;
    const Bytes stream = example_streams::two_programs();
    const std::string file = folder.file("two_programs.ts", stream);
    const std::string from_file = map_of_file(file);
    const std::vector<Bytes> raw = datagrams_of(stream, Carriage::raw);
    const std::vector<Bytes> rtp = datagrams_of(stream, Carriage::rtp);
    // Another source's garbage, sent first: a source-specific input never sees it.
    const std::vector<Bytes> garbage = {Bytes{0x00, 0x01}};
    struct Multicast_case {
        std::string operand;
        std::vector<network_test::Sending> sent;
    };
    const std::vector<Multicast_case> cases = {
        {"udp://@239.1.1.1:PORT", {{"127.0.0.1", "239.1.1.1", raw}}},
        {"rtp://239.1.1.1:PORT?interface=lo", {{"127.0.0.1", "239.1.1.1", rtp}}},
        {"udp://127.0.0.1@232.1.1.1:PORT",
         {{"127.0.0.2", "232.1.1.1", garbage}, {"127.0.0.1", "232.1.1.1", raw}}},
        {"udp://@[ff15::1]:PORT?interface=ca0", {{"2001:db8::1", "ff15::1", raw, "ca1"}}},
        {"rtp://[2001:db8::1]@[ff35::1]:PORT?interface=ca0",
         {{"2001:db8::2", "ff35::1", garbage, "ca1"}, {"2001:db8::1", "ff35::1", rtp, "ca1"}}},
    };
    for (const Multicast_case& multicast : cases) {
        const std::optional<std::string> map =
            network_test::in_network_namespace(network_test::multicast_namespace_setup, [&] {
                return map_received(multicast.operand, multicast.sent, stream.size(), file);
            });
        if (!map) {
            GTEST_SKIP() << "no network namespace can be made (not root)";
        }
        EXPECT_EQ(*map, from_file) << multicast.operand;
    }
}

} // namespace
