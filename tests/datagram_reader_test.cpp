// Datagrams read as a network input's: the RTP header's parts around the payload, which datagrams
// each framing takes or drops, and the RTP sequence, each case with the stream it leaves and the
// faults it shows.
#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>

#include "fault_lines.hpp"
#include "rtp_packets.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ca = conditional_access;
using ca::datagram_framing;

// Two packets whose bytes tell where they came from.
Bytes payload_of(std::uint16_t PID)
{
    // The PID makes the bytes differ from one datagram to the next. Two packets of 188 bytes give
    // 376, the step between the byte offsets in the expected lines below, such as 752 after two
    // payloads and 1504 after four.
    return packet_bytes({.PID = PID}) + packet_bytes({.PID = PID, .continuity_counter = 1});
}

// Each case builds a datagram around the same payload, so only the parts before and after it vary.
// The sizes that move its start or end are tried at their limits: 0 and 15 CSRCs, 1 and 255 bytes
// of padding.
TEST(RtpPacket, FindsThePayloadAfterCsrcsAndExtensionBeforePadding)
{
    const Bytes payload = payload_of(0x100);
    struct Case {
        const char* name = nullptr;
        Rtp rtp;
    };
    const std::vector<Case> cases = {
        {"header alone before it", {.payload = payload}},
        {"3 CSRCs", {.CSRC_count = 3, .payload = payload}},
        {"15 CSRCs", {.CSRC_count = 15, .payload = payload}},
        {"an empty extension", {.extension_length = 0, .payload = payload}},
        {"an extension of 2 words", {.extension_length = 2, .payload = payload}},
        {"1 byte of padding", {.padding = 1, .payload = payload}},
        {"255 bytes of padding", {.padding = 255, .payload = payload}},
        {"all three", {.CSRC_count = 2, .extension_length = 1, .padding = 4, .payload = payload}},
        {"another payload type", {.payload_type = 96, .payload = payload}},
    };
    // The names bind to the members of Case in the order they are declared, so a member added or
    // moved there must be changed here too.
    for (const auto& [name, rtp] : cases) {
        const Bytes datagram = rtp_bytes(rtp);
        const std::optional<ca::RTP_packet> packet = ca::read_RTP_packet(datagram);
        // ASSERT ends the whole test when nothing was read, since the lines after it look inside
        // the optional.
        ASSERT_TRUE(packet) << name;
        EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), payload) << name;
        EXPECT_EQ(packet->payload_type, rtp.payload_type) << name;
        EXPECT_EQ(packet->CSRC_count, rtp.CSRC_count) << name;
    }
    // Padding may take every byte after the header; the payload is then empty.
    const std::optional<ca::RTP_packet> all_padding =
        ca::read_RTP_packet(rtp_bytes({.CSRC_count = 1, .padding = 9}));
    // One CSRC and 9 bytes of padding make 12 + 4 + 9 = 25 bytes, with a padding count equal to
    // all that follows the header. One more would be refused, as the cases of
    // RefusesWhatIsNoRtpPacket show.
    ASSERT_TRUE(all_padding);
    EXPECT_TRUE(all_padding->payload.empty());
}

TEST(RtpPacket, ReadsTheFixedHeaderFields)
{
    // The two bytes of the sequence number differ, so reading them in the wrong order would show.
    // The marker, timestamp and SSRC expected below are not set here: they are what rtp_bytes
    // writes by default, and must change with it.
    const Bytes datagram = rtp_bytes({.payload_type = 33, .sequence_number = 0xABCD});
    const std::optional<ca::RTP_packet> packet = ca::read_RTP_packet(datagram);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->version, 2);
    EXPECT_TRUE(packet->marker);
    EXPECT_EQ(packet->sequence_number, 0xABCD);
    EXPECT_EQ(packet->timestamp, 0x12345678U);
    EXPECT_EQ(packet->SSRC, 0x9ABCDEF0U);
}

TEST(RtpPacket, RefusesWhatIsNoRtpPacket)
{
    struct Case {
        const char* name = nullptr;
        Bytes datagram;
    };
    // The cut datagrams end one byte before the part they need: 11 of the 12 fixed bytes, 7 of the
    // 8 that two CSRCs take, 3 of the extension's own 4-byte header, 11 of the 12 in three words.
    // A transport packet begins with 0x47, whose top two bits read as version 1. The padding count
    // includes its own byte, so 0 cannot be right; and with 1 payload byte and 2 of padding after
    // the header, 3 is the most it could be, so 4 is refused.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"11 bytes", slice(rtp_bytes({}), 0, 11)},
        {"version 1", rtp_bytes({.version = 1, .payload = payload_of(1)})},
        {"version 3", rtp_bytes({.version = 3, .payload = payload_of(1)})},
        {"a transport packet", packet_bytes({})},
        {"CSRCs past the end", slice(rtp_bytes({.CSRC_count = 2}), 0, 12 + 7)},
        {"the extension's length past the end",
         slice(rtp_bytes({.extension_length = 0}), 0, 12 + 3)},
        {"an extension past the end", slice(rtp_bytes({.extension_length = 3}), 0, 12 + 4 + 11)},
        {"padding after CSRCs past the end",
         slice(rtp_bytes({.CSRC_count = 1, .padding = 1}), 0, 12 + 4)},
        {"a padding count of 0", rtp_bytes({.padding = 2, .padding_count = 0, .payload = {1}})},
        {"a padding count above what follows the header",
         rtp_bytes({.padding = 2, .padding_count = 4, .payload = {1}})},
    };
    for (const auto& [name, datagram] : cases) {
        EXPECT_FALSE(ca::read_RTP_packet(datagram)) << name;
    }
}

// A datagram sent, and the payload it carries.
struct Sent {
    // What the reader is given. read_all also compares payload addresses with this buffer, so the
    // list of Sent must stay in place while it is read.
    Bytes datagram;
    // The exact bytes expected to be handed over if the datagram is taken. It is empty where none
    // are expected, so bytes taken from such a datagram fail the comparison in read_all.
    Bytes payload;
};

// The payload's PID is the low 13 bits of the sequence number, as a PID has no more: 65535 gives
// 0x1FFF, and 0 gives 0. This lets read_all tell held payloads apart by their bytes. Numbers 8192
// apart would share a payload, so a case should not hold two such datagrams at once.
Sent rtp(std::uint16_t sequence_number, std::uint8_t payload_type = 33)
{
    const Bytes payload = payload_of(sequence_number & 0x1FFFU);
    return {
        rtp_bytes(
            {.payload_type = payload_type, .sequence_number = sequence_number, .payload = payload}),
        payload};
}

// With no header around it, the datagram and its payload are the same bytes.
Sent raw(std::uint16_t PID)
{
    return {payload_of(PID), payload_of(PID)};
}

// For datagrams that should hand over nothing: garbage, broken RTP, or a header alone.
Sent bytes(Bytes datagram)
{
    return {std::move(datagram), {}};
}

// What reading `sent` in order, with a reorder window of `window` datagrams, gives, then what
// the end of the input releases: "byte OFFSET: REASON" for each fault and "took N" for each
// payload handed over, datagram N's (from 1); after each datagram's, "held N" when it is held, or
// "dropped N" when it is neither taken nor held; "end" before what the end releases, if anything.
std::vector<std::string> read_all(datagram_framing framing, const std::vector<Sent>& sent,
                                  std::size_t window = 0)
{
    // The callbacks below append to this as the reader calls them, so the comparison with a case's
    // lines also checks the order of faults and payloads.
    std::vector<std::string> lines;
    // Each call starts a new reader, so the first RTP datagram of a case sets its sequence.
    ca::datagram_reader reader{.framing = framing, .reorder_window = window};
    // Set when datagram N's payload is handed over, at index N - 1; it catches a payload given
    // twice.
    std::vector<bool> taken(sent.size(), false);
    // Set once a datagram has entered the window and not cleared when it leaves, so one that is
    // still waiting is one held and not taken.
    std::vector<bool> held(sent.size(), false);
    // The test's own count of payload bytes handed over, kept apart from the reader's so that the
    // two can be compared.
    std::uint64_t bytes = 0;
    std::size_t read = 0; // datagrams read so far
    // Which datagram a payload is: the one it lies in when taken at once, else the held one that
    // carried those bytes.
    const auto datagram_of = [&](std::span<const std::uint8_t> payload) {
        // The standard function objects are used because the built-in < gives no dependable order
        // for pointers into different buffers. to_address gives the end pointer without
        // dereferencing the end iterator.
        for (std::size_t at = 0; at < read; ++at) {
            const Bytes& datagram = sent[at].datagram;
            if (std::less_equal<>{}(datagram.data(), payload.data()) &&
                std::less<>{}(payload.data(), std::to_address(datagram.end()))) {
                return at;
            }
        }
        // A payload outside the buffers of `sent` can only be matched by its bytes. Leaving out
        // those not held or already taken keeps a dropped duplicate, which has the same bytes,
        // from being mistaken for the one that waited.
        for (std::size_t at = 0; at < read; ++at) {
            if (held[at] && !taken[at] &&
                std::equal(payload.begin(), payload.end(), sent[at].payload.begin(),
                           sent[at].payload.end())) {
                return at;
            }
        }
        // One past the last index read, meaning no match.
        return read;
    };
    const auto on_payload = [&](std::span<const std::uint8_t> payload) {
        const std::size_t at = datagram_of(payload);
        // This must return before `taken` and `sent` are indexed: after the last datagram, `read`
        // equals their size.
        if (at == read) {
            ADD_FAILURE() << "a payload that no datagram read carried";
            return;
        }
        EXPECT_FALSE(taken[at]);
        // The four-iterator form also compares lengths, so a payload cut short or handed over in
        // pieces fails.
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), sent[at].payload.begin(),
                               sent[at].payload.end()));
        taken[at] = true;
        // Added only after the payload is recorded, so that a fault shown before a payload has the
        // offset at which that payload starts.
        bytes += payload.size();
        lines.push_back("took " + std::to_string(at + 1));
    };
    const auto on_fault = [&](const ca::fault& fault) {
        EXPECT_EQ(fault.PID, ca::no_PID);
        // A fault is placed by the payload bytes taken so far, not by bytes received: headers and
        // dropped datagrams do not count.
        EXPECT_EQ(fault.offset, bytes);
        lines.push_back(fault_line(fault));
    };
    const auto held_numbers = [&] {
        std::vector<std::uint16_t> numbers;
        // The held datagrams are read from the front of the window. `held` says how many there
        // are, as the window's size is only its room.
        for (std::size_t at = 0; at < reader.held; ++at) {
            numbers.push_back(reader.window[at].sequence_number);
        }
        return numbers;
    };
    for (const Sent& datagram : sent) {
        const std::vector<std::uint16_t> held_before = held_numbers();
        // Counted before the reader is called, so that datagram_of can find the current datagram
        // when its payload is taken at once.
        ++read;
        ca::read_datagram(reader, datagram.datagram, on_payload, on_fault);
        // The window's room never grows past it.
        EXPECT_LE(reader.window.size(), window);
        const std::vector<std::uint16_t> held_after = held_numbers();
        // The datagram just read was held if a sequence number is in the window now that was not
        // there before. A duplicate of a held one adds no new number and so counts as dropped.
        held[read - 1] = std::any_of(held_after.begin(), held_after.end(), [&](auto number) {
            return std::find(held_before.begin(), held_before.end(), number) == held_before.end();
        });
        // This line comes after those the call itself produced, so payloads and faults released by
        // a datagram stand before its own "held" or "dropped".
        if (!taken[read - 1]) {
            lines.push_back((held[read - 1] ? "held " : "dropped ") + std::to_string(read));
        }
    }
    // What still waits at the end must be released explicitly; reading alone leaves it in the
    // window.
    if (reader.held > 0) {
        lines.emplace_back("end");
        ca::release_held_datagrams(reader, on_payload, on_fault);
    }
    EXPECT_EQ(reader.held, 0U);
    EXPECT_EQ(reader.bytes_taken, bytes);
    return lines;
}

using Lines = std::vector<std::string>;

// No window is given, so it is 0 and nothing is held. Where a datagram must not move the sequence,
// the next RTP datagram shows it: had the dropped number 8 of payload type 96 counted, the
// following 8 would be reported as repeated. A header alone does count: 7, 8, 9 shows no loss,
// although 8 is listed as dropped for want of a payload. The sizes in the faults are whole
// datagrams: 388 is 12 + 376.
TEST(DatagramReader, TakesTransportPacketsRawOrInRtp)
{
    struct Case {
        const char* name = nullptr;
        datagram_framing framing = datagram_framing::udp;
        std::vector<Sent> sent;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"udp: raw datagrams", datagram_framing::udp, {raw(1), raw(2)}, {"took 1", "took 2"}},
        {"udp: RTP of payload type 33",
         datagram_framing::udp,
         {rtp(7), rtp(8)},
         {"took 1", "took 2"}},
        {"udp: raw and RTP mixed, a raw datagram outside the sequence",
         datagram_framing::udp,
         {rtp(7), raw(1), rtp(8)},
         {"took 1", "took 2", "took 3"}},
        {"udp: RTP of another payload type",
         datagram_framing::udp,
         {rtp(7), rtp(8, 96), rtp(8)},
         {"took 1",
          "byte 376: RTP datagram of 388 bytes with payload type 96, not 33: read it as "
          "rtp://, dropped",
          "dropped 2", "took 3"}},
        {"udp: garbage changes no sequence",
         datagram_framing::udp,
         {rtp(7), bytes({0x00, 0x01, 0x02}), rtp(8)},
         {"took 1",
          "byte 376: datagram of 3 bytes starting 0x00 holds neither transport packets nor RTP "
          "of payload type 33, dropped",
          "dropped 2", "took 3"}},
        {"udp: an empty datagram",
         datagram_framing::udp,
         {bytes({}), raw(1)},
         {"byte 0: empty datagram, dropped", "dropped 1", "took 2"}},
        {"rtp: any payload type",
         datagram_framing::rtp,
         {rtp(7, 96), rtp(8, 33)},
         {"took 1", "took 2"}},
        {"rtp: raw transport packets are not RTP",
         datagram_framing::rtp,
         {rtp(7), raw(1), rtp(8)},
         {"took 1", "byte 376: datagram of 376 bytes is not an RTP packet, dropped", "dropped 2",
          "took 3"}},
        {"rtp: a bad padding count changes no sequence",
         datagram_framing::rtp,
         {rtp(7), bytes(rtp_bytes({.sequence_number = 9, .padding = 2, .padding_count = 0})),
          rtp(8)},
         {"took 1", "byte 376: datagram of 14 bytes is not an RTP packet, dropped", "dropped 2",
          "took 3"}},
        {"rtp: a header alone carries nothing",
         datagram_framing::rtp,
         {rtp(7), bytes(rtp_bytes({.sequence_number = 8})), rtp(9)},
         {"took 1", "dropped 2", "took 3"}},
    };
    for (const auto& [name, framing, sent, lines] : cases) {
        EXPECT_EQ(read_all(framing, sent), lines) << name;
    }
}

TEST(DatagramReader, FollowsTheRtpSequence)
{
    struct Case {
        const char* name = nullptr;
        std::vector<Sent> sent;
        Lines lines;
    };
    // Steps are taken modulo 65536: from 65534 to 2 is a step of 4, so 65535, 0 and 1 are lost.
    // The cases sit on both sides of each limit. From 10, 3009 is a step of 2999 with 2998 lost,
    // while 3010 is a step of 3000 and a restart. Backwards, 65486 is 100 behind 50 and late,
    // while 99 is 101 behind 200 and a restart. A late datagram leaves the sequence as it was; a
    // restart sets it anew.
    const std::vector<Case> cases = {
        {"the first sets it", {rtp(40000), rtp(40001)}, {"took 1", "took 2"}},
        {"in order across the wrap",
         {rtp(65534), rtp(65535), rtp(0), rtp(1)},
         {"took 1", "took 2", "took 3", "took 4"}},
        {"a duplicate dropped",
         {rtp(5), rtp(5), rtp(6)},
         {"took 1", "byte 376: RTP sequence_number 5 repeated, datagram dropped", "dropped 2",
          "took 3"}},
        {"one lost",
         {rtp(5), rtp(7), rtp(8)},
         {"took 1", "byte 376: 1 RTP datagram lost before sequence_number 7", "took 2", "took 3"}},
        {"lost across the wrap",
         {rtp(65534), rtp(2)},
         {"took 1", "byte 376: 3 RTP datagrams lost before sequence_number 2", "took 2"}},
        {"the most lost: 2998",
         {rtp(10), rtp(3009)},
         {"took 1", "byte 376: 2998 RTP datagrams lost before sequence_number 3009", "took 2"}},
        {"a step of 3000 is a restart, and the sequence follows it",
         {rtp(10), rtp(3010), rtp(3011)},
         {"took 1", "byte 376: RTP sequence_number 3010 after 10: the sender restarted", "took 2",
          "took 3"}},
        {"the farthest restart: 101 behind",
         {rtp(200), rtp(99), rtp(100)},
         {"took 1", "byte 376: RTP sequence_number 99 after 200: the sender restarted", "took 2",
          "took 3"}},
        {"late, one behind, dropped; the sequence stays",
         {rtp(10), rtp(9), rtp(11)},
         {"took 1", "byte 376: RTP sequence_number 9 late after 10, datagram dropped", "dropped 2",
          "took 3"}},
        {"late, 100 behind across the wrap",
         {rtp(50), rtp(65486), rtp(51)},
         {"took 1", "byte 376: RTP sequence_number 65486 late after 50, datagram dropped",
          "dropped 2", "took 3"}},
        {"late after a loss: only the lost one stays lost",
         {rtp(1), rtp(3), rtp(2), rtp(4)},
         {"took 1", "byte 376: 1 RTP datagram lost before sequence_number 3", "took 2",
          "byte 752: RTP sequence_number 2 late after 3, datagram dropped", "dropped 3", "took 4"}},
    };
    for (const auto& [name, sent, lines] : cases) {
        EXPECT_EQ(read_all(datagram_framing::rtp, sent), lines) << name;
        // With udp:// the same sequence rules hold for RTP of payload type 33.
        EXPECT_EQ(read_all(datagram_framing::udp, sent), lines) << name;
    }
}

// With a reorder window, the datagrams after a gap wait for the missing ones, which then come in
// their place; what cannot wait any longer is lost, and what came late after that is dropped.
TEST(DatagramReader, PutsRtpBackInOrderWithinTheWindow)
{
    struct Case {
        const char* name = nullptr;
        // The most datagrams that may wait: 32 leaves ample room for these cases, and 2 is small
        // enough to fill.
        std::size_t window = 0;
        std::vector<Sent> sent;
        Lines lines;
    };
    // When a gap is filled, the datagram that fills it is taken first, then the held ones that
    // follow on: after 1, 3, 5, 4, 2 the last arrival goes out before 3, 4 and 5. With a window of
    // 2 holding 4 and 5, the arrival of 3 finds no room while 2 is missing, so 2 is given up as
    // lost and 3, 4, 5 are taken. A header alone can wait too, but gives no "took" line when
    // released.
    const std::vector<Case> cases = {
        {"two swapped",
         32,
         {rtp(1), rtp(3), rtp(2), rtp(4)},
         {"took 1", "held 2", "took 3", "took 2", "took 4"}},
        {"the last two of five swapped",
         32,
         {rtp(1), rtp(2), rtp(3), rtp(5), rtp(4)},
         {"took 1", "took 2", "took 3", "held 4", "took 5", "took 4"}},
        {"across the wrap",
         32,
         {rtp(65535), rtp(1), rtp(0)},
         {"took 1", "held 2", "took 3", "took 2"}},
        {"late, but inside the window",
         32,
         {rtp(1), rtp(3), rtp(5), rtp(4), rtp(2)},
         {"took 1", "held 2", "held 3", "held 4", "took 5", "took 2", "took 4", "took 3"}},
        {"two gaps, filled in turn",
         32,
         {rtp(1), rtp(4), rtp(3), rtp(2)},
         {"took 1", "held 2", "held 3", "took 4", "took 3", "took 2"}},
        {"a duplicate of one held",
         32,
         {rtp(1), rtp(3), rtp(3), rtp(2)},
         {"took 1", "held 2", "byte 376: RTP sequence_number 3 repeated, datagram dropped",
          "dropped 3", "took 4", "took 2"}},
        {"the window full: the first missing ones are lost, the held ones taken",
         2,
         {rtp(1), rtp(4), rtp(5), rtp(6), rtp(8)},
         {"took 1", "held 2", "held 3", "byte 376: 2 RTP datagrams lost before sequence_number 4",
          "took 2", "took 3", "took 4", "held 5", "end",
          "byte 1504: 1 RTP datagram lost before sequence_number 8", "took 5"}},
        {"the window full, and one comes inside the first gap",
         2,
         {rtp(1), rtp(4), rtp(5), rtp(3)},
         {"took 1", "held 2", "held 3", "byte 376: 1 RTP datagram lost before sequence_number 3",
          "took 4", "took 2", "took 3"}},
        {"late, outside the window: its place was given up",
         2,
         {rtp(1), rtp(3), rtp(4), rtp(5), rtp(2)},
         {"took 1", "held 2", "held 3", "byte 376: 1 RTP datagram lost before sequence_number 3",
          "took 2", "took 3", "took 4",
          "byte 1504: RTP sequence_number 2 late after 5, datagram dropped", "dropped 5"}},
        {"late after its place was filled",
         32,
         {rtp(1), rtp(3), rtp(2), rtp(2)},
         {"took 1", "held 2", "took 3", "took 2",
          "byte 1128: RTP sequence_number 2 late after 3, datagram dropped", "dropped 4"}},
        {"the end of the input releases every gap",
         32,
         {rtp(1), rtp(3), rtp(6)},
         {"took 1", "held 2", "held 3", "end",
          "byte 376: 1 RTP datagram lost before sequence_number 3", "took 2",
          "byte 752: 2 RTP datagrams lost before sequence_number 6", "took 3"}},
        {"a restart releases what was held first",
         32,
         {rtp(1), rtp(3), rtp(5000), rtp(5001)},
         {"took 1", "held 2", "byte 376: 1 RTP datagram lost before sequence_number 3", "took 2",
          "byte 752: RTP sequence_number 5000 after 3: the sender restarted", "took 3", "took 4"}},
        {"a header alone holds its place",
         32,
         {rtp(1), bytes(rtp_bytes({.sequence_number = 3})), rtp(2), rtp(4)},
         {"took 1", "held 2", "took 3", "took 4"}},
    };
    // Both framings must give the same lines, which holds because these datagrams are all RTP, of
    // payload type 33 where they carry a payload.
    for (const auto& [name, window, sent, lines] : cases) {
        EXPECT_EQ(read_all(datagram_framing::rtp, sent, window), lines) << name;
        EXPECT_EQ(read_all(datagram_framing::udp, sent, window), lines) << name;
    }
}

} // namespace
