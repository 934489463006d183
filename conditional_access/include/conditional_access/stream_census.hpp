// What flowed on each PID of a stream: its packets, how they were scrambled and when their parity
// changed, and its program_clock_references, which give the stream's duration and clock. Most
// packets need only a count: the census keys them by PID and transport_scrambling_control, and a
// mask per key, tested against the packet's header, sends the others to count_packet.
#pragma once

#include "stream_clock.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace conditional_access {

// The PIDs there are: 13 bits.
inline constexpr std::size_t PID_count = 8192;

// An offset no packet has: none seen.
inline constexpr std::uint64_t no_offset = UINT64_MAX;

// The units framed with a PID, each counted once: with transport_error_indicator 1, or else by
// its transport_scrambling_control.
struct PID_census {
    std::uint64_t transport_errors = 0;
    // '00' clear, '01' reserved, '10' even, '11' odd.
    std::array<std::uint64_t, 4> scrambling_control{};
    std::uint64_t first_reserved = no_offset;  // the first with '01'
    std::uint64_t first_scrambled = no_offset; // the first with '10' or '11'
    std::uint8_t parity = 0;                   // of the last with '10' or '11'; 0 before the first
};

// Every unit framed with the PID.
[[nodiscard]] constexpr std::uint64_t packets_of(const PID_census& counts)
{
    return counts.transport_errors + counts.scrambling_control[0] + counts.scrambling_control[1] +
           counts.scrambling_control[2] + counts.scrambling_control[3];
}

// A packet's key in the census: its PID and transport_scrambling_control, PID << 2 | scrambling,
// from its header bytes 0 to 3 as one big-endian word (PID in bits 20-8, scrambling in bits 7-6).
inline constexpr std::size_t census_key_count = 4 * PID_count;

[[nodiscard]] constexpr std::uint32_t census_key_of(std::uint32_t header)
{
    return header >> 6U & 0x7FFFU;
}

// The header bytes 0 to 3 of the packet in `bytes` as one big-endian word: a load and a byte
// swap, where the loop over every packet cannot spare big_endian_32's four loads and shifts.
[[nodiscard]] inline std::uint32_t
header_word(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data(), sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = word >> 24U | (word >> 8U & 0xFF00U) | (word << 8U & 0xFF'0000U) | word << 24U;
    }
    return word;
}

// Bits of the header word: a packet whose header has a bit of its key's mask set goes to
// count_packet. Every header has its sync byte 0x47, so a mask of every bit sends every packet.
inline constexpr std::uint32_t every_packet = 0xFFFF'FFFFU;
inline constexpr std::uint32_t transport_error_bit = 0x0080'0000U;  // transport_error_indicator
inline constexpr std::uint32_t unit_start_bit = 0x0040'0000U;       // payload_unit_start_indicator
inline constexpr std::uint32_t adaptation_field_bit = 0x0000'0020U; // adaptation_field_control '1x'

// A key's mask, and its packets counted without count_packet since the census was last folded.
// Every packet of a key goes to count_packet until its first has (the key is unseen), and while
// its PID is gathered, or its scrambling is the parity ('10' or '11') its PID does not use now.
struct census_key {
    std::uint32_t mask = every_packet;
    std::uint32_t packets = 0;
};

// A key's packets counted in 32 bits are folded into PID_census's 64 before this many more
// packets are framed, so they never wrap however long the input runs.
inline constexpr std::uint64_t census_fold_period = std::uint64_t{1} << 31U;

// The first packet of a stream with transport_error_indicator 0 and transport_scrambling_control
// other than '00'.
struct scrambled_packet {
    std::uint64_t offset = no_offset;
    std::uint16_t PID = 0;
    std::uint8_t transport_scrambling_control = 0;
};

// A change of parity on a PID: where its unit is, and where the PID's change before it was.
struct parity_change {
    std::uint16_t PID = 0;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> previous;
};

// What takes each parity change of the packets counted.
template <typename F>
concept parity_change_visitor = std::invocable<F&, const parity_change&>;

// The census of every PID of one input (about 1.9 MiB: give it static or heap storage). A PID's
// counts are its PID_census and its keys' packets (census_of).
struct stream_census {
    std::array<census_key, census_key_count> keys{}; // first: the one the loop reads
    std::array<PID_census, PID_count> PIDs{};
    std::array<PID_clock, PID_count> clocks{}; // apart, since few packets carry a PCR
    scrambled_packet first_scrambled;
    // Apart too: few packets change parity.
    std::array<event_series, PID_count> parity_changes{};
    std::uint64_t folded_at = 0; // the units framed when the keys were last folded
};

// The counts of `PID`: those of count_packet and those of its keys.
[[nodiscard]] constexpr PID_census census_of(const stream_census& census, std::uint16_t PID)
{
    PID_census counts = census.PIDs[PID];
    for (std::size_t scrambling = 0; scrambling < 4; ++scrambling) {
        counts.scrambling_control[scrambling] +=
            census.keys[std::size_t{PID} << 2U | scrambling].packets;
    }
    return counts;
}

// Moves the packets of every key into its PID's PID_census, `framed` being the units framed so
// far.
constexpr void fold_census(stream_census& census, std::uint64_t framed)
{
    for (std::size_t key = 0; key < census_key_count; ++key) {
        census.PIDs[key >> 2U].scrambling_control[key & 0x03U] += census.keys[key].packets;
        census.keys[key].packets = 0;
    }
    census.folded_at = framed;
}

// Sends every later packet of `PID` to count_packet, as for a PID that is gathered from now on.
constexpr void watch_every_packet(stream_census& census, std::uint16_t PID)
{
    for (std::size_t scrambling = 0; scrambling < 4; ++scrambling) {
        census.keys[std::size_t{PID} << 2U | scrambling].mask = every_packet;
    }
}

// Which later packets of the key of the packet with `header` need more than a count, once that
// packet went through count_packet (and gathering when `gathered`, its PID gathered now): every
// packet of a gathered PID, and of a key of the parity the PID does not use now, else a packet
// with transport_error_indicator 1, an adaptation field, or with transport_scrambling_control '00'
// (unless on PID 0x1FFF) payload_unit_start_indicator 1, where gathering may start. The key of a
// damaged packet keeps its mask: the packet was not counted by its key.
constexpr void set_key_mask(stream_census& census, std::uint32_t header, bool gathered)
{
    if ((header & transport_error_bit) != 0) {
        return;
    }
    const std::uint32_t key = census_key_of(header);
    const std::uint32_t scrambling = key & 0x03U;
    const std::uint32_t PID = key >> 2U;
    std::uint32_t mask = transport_error_bit | adaptation_field_bit;
    if (gathered || (scrambling >= 0b10 && census.PIDs[PID].parity != scrambling)) {
        mask = every_packet;
    } else if (scrambling == 0 && PID != 0x1FFFU) {
        mask |= unit_start_bit;
    }
    census.keys[key].mask = mask;
}

// The first packet of `PID` with `transport_scrambling_control`, at `offset`: the PID's first
// reserved or scrambled packet, and the stream's first scrambled one, unless there was one
// already. Out of line, as count_clock.
[[gnu::noinline]] constexpr void note_first(stream_census& census, std::uint16_t PID,
                                            std::uint8_t transport_scrambling_control,
                                            std::uint64_t offset)
{
    if (transport_scrambling_control == 0) {
        return;
    }
    PID_census& counts = census.PIDs[PID];
    std::uint64_t& first =
        transport_scrambling_control == 0b01 ? counts.first_reserved : counts.first_scrambled;
    first = std::min(first, offset);
    if (census.first_scrambled.offset == no_offset) {
        census.first_scrambled = {offset, PID, transport_scrambling_control};
    }
}

// The packet in `bytes` of `PID` at `offset`, with transport_error_indicator 0 and a
// transport_scrambling_control, '10' or '11', that differs from the PID's last such one: a change
// of parity, given to `on_change`, unless it is the PID's first. Out of line, as count_clock.
template <parity_change_visitor On_change>
[[gnu::noinline]] constexpr void
note_parity_change(stream_census& census, std::uint16_t PID,
                   std::span<const std::uint8_t, transport_packet_size> bytes, std::uint64_t offset,
                   On_change& on_change)
{
    const auto parity = static_cast<std::uint8_t>(bytes[3] >> 6U & 0x03U);
    PID_census& counts = census.PIDs[PID];
    const std::uint8_t before = counts.parity;
    counts.parity = parity;
    if (before == 0) {
        return;
    }
    event_series& changes = census.parity_changes[PID];
    // Set apart rather than in a conditional expression, which g++ takes for an uninitialized
    // read once inlined.
    parity_change change{.PID = PID, .offset = offset, .previous = std::nullopt};
    if (changes.count > 0) {
        change.previous = changes.last;
    }
    note_event(changes, offset);
    on_change(change);
}

// Counts the packet in `bytes` of `PID` (its 13 bits in bytes 1 and 2), whose unit is at
// `offset`, giving its change of parity, if it makes one, to `on_parity_change`. The packets of a
// key whose mask lets them by are counted by their key instead (count_by_key).
template <parity_change_visitor On_change>
constexpr void count_packet(stream_census& census, std::uint16_t PID,
                            std::span<const std::uint8_t, transport_packet_size> bytes,
                            std::uint64_t offset, On_change&& on_parity_change)
{
    PID_census& counts = census.PIDs[PID];
    if ((bytes[1] & 0x80U) != 0) { // transport_error_indicator
        ++counts.transport_errors;
        return;
    }
    const auto transport_scrambling_control = static_cast<std::uint8_t>(bytes[3] >> 6U & 0x03U);
    // The first packet of each scrambling control on the PID is where a first one may be: it
    // comes here, its key being unseen.
    if (++counts.scrambling_control[transport_scrambling_control] == 1) {
        note_first(census, PID, transport_scrambling_control, offset);
    }
    // '10' and '11' are the two parities; '00' and '01' between them change nothing.
    if (transport_scrambling_control >= 0b10 && transport_scrambling_control != counts.parity) {
        if (counts.parity != 0) {
            // The key of the parity left behind needs every packet again, until the PID changes
            // back.
            census.keys[std::size_t{PID} << 2U | counts.parity].mask = every_packet;
        }
        note_parity_change(census, PID, bytes, offset, on_parity_change);
    }
    // Only an adaptation field can carry a program_clock_reference: adaptation_field_control
    // '10' or '11'.
    if ((bytes[3] & 0x20U) != 0) {
        count_clock(census.clocks[PID], bytes, offset);
    }
}

// Counts the packet with `header` by its key when the key's mask lets it by: most packets. False,
// counting nothing, when it needs count_packet or count_plain_packet.
[[nodiscard]] inline bool count_by_key(stream_census& census, std::uint32_t header)
{
    census_key& key = census.keys[census_key_of(header)];
    if ((header & key.mask) != 0) {
        return false;
    }
    ++key.packets;
    return true;
}

// Whether the packet with `header`, stopped by its key's mask, needs no more than a count by its
// key and its program_clock_reference read: its key was seen, is not watched whole (its PID not
// gathered, its parity the one in use) and transport_error_indicator is 0. count_packet would find
// in it no first packet and no change of parity, and set_key_mask leave its key's mask as it is.
[[nodiscard]] inline bool is_plain_packet(const stream_census& census, std::uint32_t header)
{
    return census.keys[census_key_of(header)].mask != every_packet &&
           (header & transport_error_bit) == 0;
}

// Counts a packet for which is_plain_packet holds by its key, and reads its
// program_clock_reference, if it has an adaptation field.
inline void count_plain_packet(stream_census& census, std::uint32_t header,
                               std::span<const std::uint8_t, transport_packet_size> bytes,
                               std::uint64_t offset)
{
    ++census.keys[census_key_of(header)].packets;
    if ((header & adaptation_field_bit) != 0) {
        count_clock(census.clocks[header >> 8U & 0x1FFFU], bytes, offset);
    }
}

// The stream's duration in ticks of 27 MHz: the largest span of the PIDs with two
// program_clock_references or more (longest_clock's); std::nullopt when no PID has two.
[[nodiscard]] constexpr std::optional<std::uint64_t> stream_duration(const stream_census& census)
{
    const PID_clock* longest = longest_clock(census.clocks);
    return longest == nullptr ? std::nullopt : std::optional{longest->PCR_span};
}

} // namespace conditional_access
