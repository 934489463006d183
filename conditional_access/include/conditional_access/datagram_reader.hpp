// The transport stream bytes carried by the datagrams of a network input, raw or in RTP packets
// (RFC 3550), with the datagrams that carry none and the gaps in the RTP sequence as faults. RTP
// datagrams that come out of order are put back in order within a window. No sockets here: each
// datagram is handed over as bytes, in the order it came.
#pragma once

#include "fault.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace conditional_access {

// The fixed part of an RTP header, before its CSRC identifiers.
inline constexpr std::size_t RTP_header_size = 12;
// The RTP payload type of an MPEG-2 transport stream (RFC 3551).
inline constexpr std::uint8_t RTP_payload_type_MP2T = 33;
// The reference of a datagram_not_transport_stream fault for an RTP packet is this plus its
// payload type; for any other datagram, its first byte.
inline constexpr std::uint32_t RTP_of_payload_type = 256;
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

// How many RTP datagrams a reader holds after a gap in the sequence, by default, waiting for the
// missing ones: more than a network reorders, fewer than a feed sends in a millisecond.
inline constexpr std::size_t default_reorder_window = 32;

// An RTP payload held in the reorder window, copied out of its datagram.
struct held_payload {
    std::uint16_t sequence_number = 0;
    std::vector<std::uint8_t> bytes{};

    bool operator==(const held_payload&) const = default;
};

// What carries over from one datagram to the next.
struct datagram_reader {
    datagram_framing framing = datagram_framing::udp;
    // RTP datagrams held at most after a gap in the sequence until the missing ones come; with 0,
    // each is taken as it comes.
    std::size_t reorder_window = default_reorder_window;
    std::uint64_t bytes_taken = 0;     // payload bytes handed over so far: the offset of a fault
    bool sequence_known = false;       // false until an RTP payload has been handed over
    std::uint16_t sequence_number = 0; // of the last RTP payload handed over
    // The datagrams held, the first `held` of `window`, in sequence order; after them, room kept
    // for more. Never more than reorder_window of either.
    std::size_t held = 0;
    std::vector<held_payload> window{};

    bool operator==(const datagram_reader&) const = default;
};

// Where a reader hands over what the datagrams give, in stream order: each payload (never empty),
// and each fault (at the payload bytes handed over before it, PID no_PID). A payload points into
// the datagram being read or into the reader, and only for the call.
struct datagram_output {
    void* context = nullptr;
    void (*take_payload)(void* context, std::span<const std::uint8_t> payload) = nullptr;
    void (*take_fault)(void* context, const fault& fault) = nullptr;
};

// Reads the next `datagram` of the input, handing `output` what it gives: its payload and the
// held ones it completes the sequence before, or its fault when it is dropped. An RTP datagram
// after a gap in the sequence is held until the missing ones come; once the window is full, the
// first missing ones are lost (a fault) and the held ones after them handed over. The sequence
// follows RFC 3550 A.1: the same sequence_number as one handed over last or held is a duplicate;
// up to 100 behind the last handed over, a late one (its place given up or filled); further off,
// a restart of the sender, which first hands over everything held. A dropped datagram changes
// nothing of `reader`.
void read_datagram(datagram_reader& reader, std::span<const std::uint8_t> datagram,
                   const datagram_output& output);

// Hands over everything `reader` holds, each gap before a held datagram a loss: at a stall of
// the input, or at its end.
void release_held_datagrams(datagram_reader& reader, const datagram_output& output);

// The same two with a callable for the payloads and one for the faults.
template <typename F>
concept payload_visitor = std::invocable<F&, std::span<const std::uint8_t>>;

namespace detail {

template <typename On_payload, typename On_fault>
struct datagram_visitors {
    On_payload& on_payload;
    On_fault& on_fault;

    datagram_output output()
    {
        return {this,
                [](void* visitors, std::span<const std::uint8_t> payload) {
                    static_cast<datagram_visitors*>(visitors)->on_payload(payload);
                },
                [](void* visitors, const fault& fault) {
                    static_cast<datagram_visitors*>(visitors)->on_fault(fault);
                }};
    }
};

} // namespace detail

template <payload_visitor On_payload, fault_visitor On_fault>
void read_datagram(datagram_reader& reader, std::span<const std::uint8_t> datagram,
                   On_payload&& on_payload, On_fault&& on_fault)
{
    detail::datagram_visitors<std::remove_reference_t<On_payload>,
                              std::remove_reference_t<On_fault>>
        visitors{on_payload, on_fault};
    read_datagram(reader, datagram, visitors.output());
}

template <payload_visitor On_payload, fault_visitor On_fault>
void release_held_datagrams(datagram_reader& reader, On_payload&& on_payload, On_fault&& on_fault)
{
    detail::datagram_visitors<std::remove_reference_t<On_payload>,
                              std::remove_reference_t<On_fault>>
        visitors{on_payload, on_fault};
    release_held_datagrams(reader, visitors.output());
}

} // namespace conditional_access
