// Network operands read as the command line gives them: what each names, and why each bad one is
// refused; then the sockets they name, with real datagrams sent to them over loopback, and
// multicast inside a network namespace of the test's own.
#include <ca_programs/network_operand.hpp>
#include <ca_programs/network_socket.hpp>

#include "fault_lines.hpp"
#include "network_test_support.hpp"
#include "rtp_packets.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

namespace ca = conditional_access;

// "ADDRESS PORT", the address as inet_ntop writes it, "[::]" and "*" for any.
std::string address_words(const sockaddr_storage& address)
{
    // INET6_ADDRSTRLEN is room for the longest IPv6 text with its final NUL, so the one buffer
    // serves both families.
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        // The bytes are copied into the family's own struct instead of being read through a cast
        // pointer, which would break the aliasing rules. Ports are stored in network byte order,
        // hence ntohs when one is written out.
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        inet_ntop(AF_INET, &ipv4.sin_addr, text.data(), text.size());
        return std::string{text.data()}.append(" ").append(std::to_string(ntohs(ipv4.sin_port)));
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text.data(), text.size());
        return std::string{"["}
            .append(text.data())
            .append("] ")
            .append(std::to_string(ntohs(ipv6.sin6_port)));
    }
    // A family that is neither IPv4 nor IPv6 gives a word, not an error, so a wrong family shows
    // up as a mismatch in the text a test compares.
    return "none";
}

// What an operand names, as "rtp [ff15::1] 5000 source [2001:db8::1] 0 interface 1 both", or
// "refused: WHY".
std::string named_by(std::string_view operand)
{
    // Holds the reason when the operand is refused, and is read only then.
    std::string why;
    const std::optional<ca_programs::network_operand> read =
        ca_programs::read_network_operand(operand, why);
    if (!read) {
        return "refused: " + why;
    }
    // The words come in a fixed order (framing, address, source, interface, both, multicast), and
    // the expected strings of the tests below depend on it. An optional part that is absent adds
    // nothing, so a part the operand did not ask for makes the comparison fail.
    std::string words = read->framing == ca::datagram_framing::rtp ? "rtp " : "udp ";
    words += address_words(read->address);
    if (read->source.ss_family != AF_UNSPEC) {
        words += " source " + address_words(read->source);
    }
    // Index 0 stands for no interface chosen; the system numbers real interfaces from 1.
    if (read->interface_index != 0) {
        words += " interface " + std::to_string(read->interface_index);
    }
    if (read->both_families) {
        words += " both";
    }
    if (ca_programs::is_multicast(read->address)) {
        words += " multicast";
    }
    return words;
}

TEST(NetworkOperand, TellsNetworkInputsFromFiles)
{
    EXPECT_TRUE(ca_programs::is_network_operand("udp://:5000"));
    EXPECT_TRUE(ca_programs::is_network_operand("rtp://@239.1.1.1:5000"));
    EXPECT_FALSE(ca_programs::is_network_operand("udp:/x"));
    EXPECT_FALSE(ca_programs::is_network_operand("UDP://:5000"));
    EXPECT_FALSE(ca_programs::is_network_operand("capture.ts"));
}

TEST(NetworkOperand, NamesAddressPortSourceAndInterface)
{
    // The system assigns interface indexes, so the one for lo is looked up here and put into the
    // expected words.
    const std::string loopback = std::to_string(if_nametoindex("lo"));
    struct Case {
        std::string_view operand;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"udp://127.0.0.1:5000", "udp 127.0.0.1 5000"},
        {"udp://@239.1.1.1:5000", "udp 239.1.1.1 5000 multicast"},
        {"rtp://239.1.1.1:1", "rtp 239.1.1.1 1 multicast"},
        {"udp://[::1]:65535", "udp [::1] 65535"},
        {"udp://[ff15::1]:5000", "udp [ff15::1] 5000 multicast"},
        {"udp://:5000", "udp [::] 5000 both"},
        {"udp://@:5000", "udp [::] 5000 both"},
        {"udp://10.0.0.1@232.1.1.1:5000", "udp 232.1.1.1 5000 source 10.0.0.1 0 multicast"},
        {"rtp://[2001:db8::1]@[ff35::1]:5000",
         "rtp [ff35::1] 5000 source [2001:db8::1] 0 multicast"},
        {"udp://@239.1.1.1:5000?interface=lo",
         "udp 239.1.1.1 5000 interface " + loopback + " multicast"},
        {"udp://10.0.0.1@232.1.1.1:5000?interface=lo",
         "udp 232.1.1.1 5000 source 10.0.0.1 0 interface " + loopback + " multicast"},
    };
    for (const auto& [operand, named] : cases) {
        EXPECT_EQ(named_by(operand), named) << operand;
    }
}

TEST(NetworkOperand, RefusesWhatNamesNoSocket)
{
    struct Case {
        std::string_view operand;
        std::string_view why;
    };
    const std::vector<Case> cases = {
        {"udp://239.1.1.1", "no :PORT after the address"},
        {"udp://", "no :PORT after the address"},
        {"udp://[ff15::1]", "no :PORT after the address"},
        {"udp://[ff15::1]5000", "no :PORT after the address"},
        {"udp://[ff15::1:5000", "no ']' after the IPv6 address"},
        {"udp://239.1.1.1:", "port '' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:0", "port '0' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:65536", "port '65536' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:123456", "port '123456' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:-1", "port '-1' is not a number from 1 to 65535"},
        {"udp://239.1.1.1:50x", "port '50x' is not a number from 1 to 65535"},
        {"udp://ff15::1:5000", "an IPv6 address goes in brackets, as [ff15::1]"},
        {"udp://239.1.1:5000", "'239.1.1' is not an IPv4 address"},
        {"udp://239.1.1.256:5000", "'239.1.1.256' is not an IPv4 address"},
        {"udp://[239.1.1.1]:5000", "'239.1.1.1' is not an IPv6 address"},
        {"udp://[fe80::1%lo]:5000", "'fe80::1%lo' is not an IPv6 address"},
        {"udp://localhost:5000", "'localhost' is a host name; give an address"},
        {"udp://10.0.0.1@127.0.0.1:5000", "a SOURCE needs a multicast ADDRESS"},
        {"udp://10.0.0.1@:5000", "a SOURCE needs a multicast ADDRESS"},
        {"udp://host@232.1.1.1:5000", "source: 'host' is a host name; give an address"},
        {"udp://[2001:db8::1]@232.1.1.1:5000", "the SOURCE is not of the ADDRESS's family"},
        {"udp://10.0.0.1@[ff35::1]:5000", "the SOURCE is not of the ADDRESS's family"},
        {"udp://@239.1.1.1:5000?interface=no-such-interface",
         "unknown interface 'no-such-interface'"},
        {"udp://@239.1.1.1:5000?interface=", "interface '': give one NAME"},
        {"udp://@239.1.1.1:5000?interface=lo&interface=lo",
         "interface 'lo&interface=lo': give one NAME"},
        {"udp://@239.1.1.1:5000?ttl=4", "unknown parameter 'ttl' (only interface=NAME)"},
        {"udp://@239.1.1.1:5000?", "unknown parameter '' (only interface=NAME)"},
        {"udp://127.0.0.1:5000?interface=lo",
         "an interface is chosen only to join a multicast ADDRESS"},
    };
    for (const auto& [operand, why] : cases) {
        // The prefix is part of the comparison, so an operand that is accepted by mistake fails
        // with the words of what it named.
        EXPECT_EQ(named_by(operand), "refused: " + std::string{why}) << operand;
    }
}

// The socket of `operand` on a port the system chose: the operand's own port is replaced by 0.
int open_on_any_port(std::string_view operand)
{
    std::string why;
    std::optional<ca_programs::network_operand> read =
        ca_programs::read_network_operand(operand, why);
    if (!read) {
        throw std::runtime_error{why};
    }
    // The port lies in a family-specific struct, so the address is copied out, changed and copied
    // back. Port 0 makes bind choose a free port, and zero is the same in either byte order. The
    // chosen port has to be asked of the socket afterwards, as received_by does with port_of.
    if (read->address.ss_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &read->address, sizeof ipv6);
        ipv6.sin6_port = 0;
        std::memcpy(&read->address, &ipv6, sizeof ipv6);
    } else {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &read->address, sizeof ipv4);
        ipv4.sin_port = 0;
        std::memcpy(&read->address, &ipv4, sizeof ipv4);
    }
    // On failure open_network_input points this at the name of the step and leaves the cause in
    // errno. Together they make a message such as "cannot join the group: No such device", which
    // SaysWhatFailed compares. On success the caller owns the descriptor and must close it.
    const char* failed_step = "";
    const int socket = ca_programs::open_network_input(*read, failed_step);
    if (socket < 0) {
        throw std::runtime_error{std::string{failed_step} + ": " + std::strerror(errno)};
    }
    return socket;
}

// What a socket gave once `datagrams` had come (10 s at most), with any more that came in the 50 ms
// after, and what the reorder window held then: the payloads one after the other, and "byte
// OFFSET: REASON" for each fault.
struct Received {
    Bytes stream;
    std::vector<std::string> faults;
    // Counts what arrived, dropped datagrams included: the mixed datagrams give 4 under either
    // framing, though some of them add nothing to the stream. As an expected value in a
    // Socket_case, 0 means as many as were sent.
    std::size_t datagrams = 0;

    // Stream, faults and count must all be equal for two results to match.
    bool operator==(const Received&) const = default;
};

Received receive(int socket, ca::datagram_framing framing, std::size_t datagrams)
{
    Received received;
    // One reader serves the whole call, since it carries the sequence numbers, the held datagrams
    // and the byte count from one datagram to the next.
    ca::datagram_reader reader{.framing = framing};
    ca_programs::datagram_slots slots;
    // The bytes are copied out, so the result does not depend on the slots or the reader once this
    // function returns.
    const auto on_payload = [&](std::span<const std::uint8_t> bytes) {
        received.stream.insert(received.stream.end(), bytes.begin(), bytes.end());
    };
    const auto on_fault = [&](const ca::fault& fault) {
        received.faults.push_back(fault_line(fault));
    };
    // One deadline covers all the expected datagrams together; it does not start again with each
    // arrival. The 50 ms wait that follows does.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (true) {
        // Those expected, then what else comes: a datagram that was not to come would come in
        // this time, for it was sent before the last one expected.
        const auto left = received.datagrams < datagrams
                              ? std::chrono::ceil<std::chrono::milliseconds>(
                                    give_up - std::chrono::steady_clock::now())
                              : std::chrono::milliseconds{50};
        // The time left is rounded up, so 0.4 ms still waits 1 ms instead of ending early. It is
        // checked before poll because a negative timeout would make poll wait without end. A poll
        // that times out or fails ends the loop, and the result then shows what was missing.
        pollfd waiting{.fd = socket, .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        // One call can take several waiting datagrams, so its return value is added to the count,
        // not 1.
        const std::ptrdiff_t got = ca_programs::receive_datagrams(
            socket, slots, [&](std::span<const std::uint8_t> datagram) {
                ca::read_datagram(reader, datagram, on_payload, on_fault);
            });
        if (got < 0) {
            throw std::runtime_error{std::string{"receive: "} + std::strerror(errno)};
        }
        received.datagrams += static_cast<std::size_t>(got);
    }
    // A datagram that follows a gap waits in the window for the missing one. In mixed_datagrams
    // number 12 waits for 11, so without this release its payload and the fault for the lost
    // datagram would be missing from the result.
    ca::release_held_datagrams(reader, on_payload, on_fault);
    // The reader's own count must agree with the bytes it handed over, because the offsets in the
    // faults are positions in that stream.
    EXPECT_EQ(reader.bytes_taken, received.stream.size());
    return received;
}

// Seven packets of one PID, as a datagram carries them.
Bytes seven_packets(std::uint16_t PID)
{
    // The continuity counters run from 0 to 6. Seven packets of 188 bytes make 1316 bytes, the
    // unit of the offsets expected below. Giving each datagram its own PID makes a lost or
    // misplaced one visible in the stream.
    Bytes bytes;
    for (std::uint8_t counter = 0; counter < 7; ++counter) {
        bytes += packet_bytes({.PID = PID, .continuity_counter = counter});
    }
    return bytes;
}

// Datagrams of every kind: raw, RTP with CSRCs, an extension and padding, garbage, and RTP after
// a lost one. What a udp:// input makes of them, and what an rtp:// one does.
std::vector<Bytes> mixed_datagrams()
{
    // Sequence numbers 10 and 12 leave 11 missing, which is the lost datagram. The three bytes
    // between them are neither transport packets nor RTP.
    return {
        seven_packets(0x100),
        rtp_bytes({.sequence_number = 10,
                   .CSRC_count = 2,
                   .extension_length = 1,
                   .padding = 3,
                   .payload = seven_packets(0x101)}),
        {0x00, 0x01, 0x02},
        rtp_bytes({.sequence_number = 12, .payload = seven_packets(0x102)}),
    };
}

Received mixed_as_udp()
{
    // With udp framing the raw datagram and number 10 are both taken, so 2 x 1316 = 2632 bytes
    // precede the garbage. The garbage adds none, so the loss before number 12 is reported at the
    // same offset.
    return {
        .stream = seven_packets(0x100) + seven_packets(0x101) + seven_packets(0x102),
        .faults =
            {"byte 2632: datagram of 3 bytes starting 0x00 holds neither transport packets nor "
             "RTP of payload type 33, dropped",
             "byte 2632: 1 RTP datagram lost before sequence_number 12"},
        .datagrams = 4,
    };
}

Received mixed_as_rtp()
{
    // With rtp framing the raw datagram is dropped at byte 0. Only number 10 precedes the garbage
    // and the loss, so both are reported at 1316.
    return {
        .stream = seven_packets(0x101) + seven_packets(0x102),
        .faults = {"byte 0: datagram of 1316 bytes is not an RTP packet, dropped",
                   "byte 1316: datagram of 3 bytes is not an RTP packet, dropped",
                   "byte 1316: 1 RTP datagram lost before sequence_number 12"},
        .datagrams = 4,
    };
}

struct Socket_case {
    std::string_view operand;
    // Each entry gives the source address, the destination address and the datagrams, and for IPv6
    // multicast the sender's interface as well. Entries are sent in this order.
    std::vector<network_test::Sending> sent;
    Received received;
};

// Opens the case's operand, sends what it says, and gives what the socket received.
Received received_by(const Socket_case& socket_case)
{
    // The socket must be open before anything is sent: its port is known only then, and datagrams
    // sent earlier would be lost. Nothing is read until all are sent, so they have to fit in the
    // socket's receive buffer.
    const int socket = open_on_any_port(socket_case.operand);
    const std::uint16_t port = network_test::port_of(socket);
    const std::size_t sent = network_test::send_all(socket_case.sent, port);
    // A source-specific case expects fewer datagrams than are sent. Waiting for all of them would
    // use up the full 10 s.
    const std::size_t datagrams =
        socket_case.received.datagrams != 0 ? socket_case.received.datagrams : sent;
    // The operand is read again only for its framing. open_on_any_port has already thrown if it is
    // refused, so the result can be dereferenced here.
    std::string why;
    Received received = receive(
        socket, ca_programs::read_network_operand(socket_case.operand, why)->framing, datagrams);
    close(socket);
    return received;
}

TEST(NetworkSocket, ReceivesUnicastOverLoopback)
{
    const Bytes raw_1 = seven_packets(0x201);
    const Bytes raw_2 = seven_packets(0x202);
    // Port 1 in these operands only satisfies the parser; open_on_any_port replaces it with a port
    // the system chooses.
    const std::vector<Socket_case> cases = {
        {"udp://127.0.0.1:1", {{"127.0.0.1", "127.0.0.1", mixed_datagrams()}}, mixed_as_udp()},
        {"rtp://127.0.0.1:1", {{"127.0.0.1", "127.0.0.1", mixed_datagrams()}}, mixed_as_rtp()},
        {"udp://[::1]:1", {{"::1", "::1", mixed_datagrams()}}, mixed_as_udp()},
        {"rtp://[::1]:1", {{"::1", "::1", mixed_datagrams()}}, mixed_as_rtp()},
        // Any address takes both families.
        {"udp://:1",
         {{"127.0.0.1", "127.0.0.1", {raw_1}}, {"::1", "::1", {raw_2}}},
         {.stream = raw_1 + raw_2, .faults = {}, .datagrams = 2}},
    };
    for (const Socket_case& socket_case : cases) {
        EXPECT_EQ(received_by(socket_case), socket_case.received) << socket_case.operand;
    }
}

TEST(NetworkSocket, TakesEveryWaitingDatagramInOrder)
{
    // More than one recvmmsg(2) takes: they come in the order sent, none lost or repeated. Small
    // datagrams, so that all fit in the receive buffer that any user gets.
    std::vector<Bytes> datagrams;
    Bytes stream;
    // The sequence numbers start at 65500 and wrap on the way: number 35 gets 65535 and number 36
    // gets 0. The test expects no faults, so the wrap must not be taken for a loss or a
    // reordering.
    for (std::uint16_t number = 0; number < 100; ++number) {
        const Bytes payload = packet_bytes({.PID = number});
        datagrams.push_back(rtp_bytes(
            {.sequence_number = static_cast<std::uint16_t>(65500 + number), .payload = payload}));
        stream = stream + payload;
    }
    // The empty expected result makes received_by wait for as many datagrams as were sent; the
    // checks below look at each field instead.
    const Received received =
        received_by({"udp://127.0.0.1:1", {{"127.0.0.1", "127.0.0.1", datagrams}}, {}});
    EXPECT_EQ(received.datagrams, 100U);
    EXPECT_EQ(received.faults, std::vector<std::string>{});
    EXPECT_TRUE(received.stream == stream);
}

TEST(NetworkSocket, SaysWhatFailed)
{
    // This socket stays open so that its port is taken when the same address and port are opened
    // again below.
    const int first = open_on_any_port("udp://127.0.0.1:1");
    std::string why;
    ca_programs::network_operand again = *ca_programs::read_network_operand(
        "udp://127.0.0.1:" + std::to_string(network_test::port_of(first)), why);
    const char* failed_step = "";
    // Cleared so that the check below cannot pass on a value left by an earlier call.
    errno = 0;
    EXPECT_EQ(ca_programs::open_network_input(again, failed_step), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_STREQ(failed_step, "cannot bind");
    close(first);

    // With no route for multicast, the system has no interface to join the group on.
    const std::optional<std::string> unjoined =
        network_test::in_network_namespace("ip link set lo up", [] {
            // Only a string comes back from the namespace, so the exception is turned into its
            // message here. A join that succeeds returns "joined", which fails the comparison
            // below.
            try {
                close(open_on_any_port("udp://@239.1.1.1:1"));
            } catch (const std::runtime_error& error) {
                return std::string{error.what()};
            }
            return std::string{"joined"};
        });
    // Empty when no namespace can be made. This part is then passed over, while the bind checks
    // above still count.
    if (unjoined) {
        EXPECT_EQ(*unjoined, "cannot join the group: No such device");
    }
}

TEST(NetworkSocket, JoinsMulticastInANamespace)
{
    const Bytes raw_1 = seven_packets(0x301);
    const Bytes raw_2 = seven_packets(0x302);
    const Received first_only = {.stream = raw_1, .faults = {}, .datagrams = 1};
    const Received both = {.stream = raw_1 + raw_2, .faults = {}, .datagrams = 2};
    // Where a source is named, the other source sends first. Its datagram would therefore already
    // be in the stream if the filter let it through, and the result would differ from first_only.
    // The IPv6 cases join on ca0 and send from ca1.
    const std::vector<Socket_case> cases = {
        {"udp://@239.1.1.1:1", {{"127.0.0.1", "239.1.1.1", mixed_datagrams()}}, mixed_as_udp()},
        {"rtp://@239.1.1.1:1?interface=lo",
         {{"127.0.0.1", "239.1.1.1", mixed_datagrams()}},
         mixed_as_rtp()},
        {"udp://239.1.1.1:1",
         {{"127.0.0.1", "239.1.1.1", {raw_1}}, {"127.0.0.2", "239.1.1.1", {raw_2}}},
         both},
        // Source-specific: another source's datagrams never come.
        {"udp://127.0.0.1@232.1.1.1:1",
         {{"127.0.0.2", "232.1.1.1", {raw_2}}, {"127.0.0.1", "232.1.1.1", {raw_1}}},
         first_only},
        {"udp://@[ff15::1]:1?interface=ca0",
         {{"2001:db8::1", "ff15::1", {raw_1}, "ca1"}, {"2001:db8::2", "ff15::1", {raw_2}, "ca1"}},
         both},
        {"udp://[2001:db8::1]@[ff35::1]:1?interface=ca0",
         {{"2001:db8::2", "ff35::1", {raw_2}, "ca1"}, {"2001:db8::1", "ff35::1", {raw_1}, "ca1"}},
         first_only},
    };
    // Each case gets a namespace of its own, so group memberships and interfaces do not carry over
    // to the next.
    for (const Socket_case& socket_case : cases) {
        // The namespace's reply: "same" when the socket received what the case says.
        const std::optional<std::string> reply =
            network_test::in_network_namespace(network_test::multicast_namespace_setup, [&] {
                // The comparison is made inside the namespace, and a mismatch is described in
                // words, since the reply is a string.
                const Received received = received_by(socket_case);
                return received == socket_case.received
                           ? std::string{"same"}
                           : "received " + std::to_string(received.datagrams) + " datagrams, " +
                                 std::to_string(received.stream.size()) +
                                 " bytes, faults: " + testing::PrintToString(received.faults);
            });
        // GTEST_SKIP returns from the test, so the remaining cases are not tried either.
        if (!reply) {
            GTEST_SKIP() << "no network namespace can be made (not root)";
        }
        EXPECT_EQ(*reply, "same") << socket_case.operand;
    }
}

} // namespace
