// The transport stream bytes carried by the datagrams of a network input, raw or in RTP packets
// (RFC 3550), with the datagrams that carry none and the gaps in the RTP sequence as faults. No
// sockets here: each datagram is handed over as bytes, in the order it came.
#pragma once

#include "fault.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// The fixed part of an RTP header, before its CSRC identifiers.
inline constexpr std::size_t RTP_header_size = 12;
// The RTP payload type of an MPEG-2 transport stream (RFC 3551).
inline constexpr std::uint8_t RTP_payload_type_MP2T = 33;
// Sequence steps from this on are a restart of the sender; from RTP_late_from on, a datagram
// that came late.
inline constexpr std::uint16_t RTP_max_dropout = 3000;
inline constexpr std::uint16_t RTP_late_from = 65536 - 100;

// An RTP packet's header fields, and its payload within the datagram.
struct RTP_packet {
    std::uint8_t version = 0;
    bool padding = false;
    bool extension = false;
    std::uint8_t CSRC_count = 0;
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence_number = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t SSRC = 0;
    std::span<const std::uint8_t> payload;
};

// Reads `datagram` as an RTP packet of version 2: its header, and its payload after the CSRCs and
// the extension, less the padding. Nothing when it is not one: under 12 bytes, another version, a
// header longer than the datagram, or a padding count of 0 or above the bytes after the header.
std::optional<RTP_packet> read_RTP_packet(std::span<const std::uint8_t> datagram);

// How the datagrams of an input carry the stream: `udp`, raw transport packets or else RTP
// packets of payload type 33; `rtp`, RTP packets of any payload type.
enum class datagram_framing : std::uint8_t { udp, rtp };

// What carries over from one datagram to the next.
struct datagram_reader {
    datagram_framing framing = datagram_framing::udp;
    std::uint64_t bytes_taken = 0;     // payload bytes handed over so far: the offset of a fault
    bool sequence_known = false;       // false until an RTP payload has been taken
    std::uint16_t sequence_number = 0; // of the last RTP payload taken

    bool operator==(const datagram_reader&) const = default;
};

// What one datagram gives: the bytes it adds to the stream (empty when it is dropped), and the
// fault it shows, if any (at most one, at the bytes taken before it, PID no_PID).
struct datagram_payload {
    std::span<const std::uint8_t> bytes;
    std::optional<conditional_access::fault> fault;
};

// Reads the next `datagram` of the input: its payload, which points into `datagram`, and the
// fault it shows. A dropped datagram changes nothing of `reader`.
datagram_payload read_datagram(datagram_reader& reader, std::span<const std::uint8_t> datagram);

} // namespace conditional_access
