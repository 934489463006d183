// What flowed on each PID of a stream: its packets, how they were scrambled and when their parity
// changed, their continuity, and their program_clock_references, which give the stream's duration
// and clock. Most packets need only a count: the census keeps, for each PID, the header its next
// packet should have, and counts a packet that has it by that alone; any other goes to
// count_packet.
#pragma once

#include "fault.hpp"
#include "psi_section.hpp"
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
#include <vector>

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

// Bits and fields of the header word.
inline constexpr std::uint32_t transport_error_bit = 0x0080'0000U;  // transport_error_indicator
inline constexpr std::uint32_t unit_start_bit = 0x0040'0000U;       // payload_unit_start_indicator
inline constexpr std::uint32_t adaptation_field_bit = 0x0000'0020U; // adaptation_field_control '1x'
inline constexpr std::uint32_t payload_bit = 0x0000'0010U;          // adaptation_field_control 'x1'

[[nodiscard]] constexpr std::uint16_t PID_of_header(std::uint32_t header)
{
    return static_cast<std::uint16_t>(header >> 8U & 0x1FFFU);
}

[[nodiscard]] constexpr std::uint8_t scrambling_of_header(std::uint32_t header)
{
    return static_cast<std::uint8_t>(header >> 6U & 0x03U);
}

// A header no packet has, since every packet starts with its sync byte 0x47: the next packet of a
// PID that has it is counted by count_packet, whatever it is.
inline constexpr std::uint32_t any_header = 0;

// The header that the packet after one with `header` has when it is the most common kind: no
// transport error, no unit start, payload only, the same PID, priority and scrambling, and its
// continuity_counter one on.
[[nodiscard]] constexpr std::uint32_t next_header(std::uint32_t header)
{
    const std::uint32_t plain = (header & 0xFF3F'FFC0U) | payload_bit;
    return plain | ((header + 1U) & 0x0FU);
}

// The census keeps a header rotated so that its continuity_counter is the word's top 4 bits: one
// addition then gives the header with the counter one on, wrapping from 15 to 0 alone.
[[nodiscard]] constexpr std::uint32_t census_word(std::uint32_t header)
{
    return std::rotl(header, 28);
}

[[nodiscard]] constexpr std::uint32_t header_of_word(std::uint32_t word)
{
    return std::rotr(word, 28);
}

inline constexpr std::uint32_t counter_step = std::uint32_t{1} << 28U;

// What the loop over every packet reads of a PID: the header (as a census_word) that its next
// packet is counted by alone, and the packets counted so since the PID was last folded (by the
// scrambling of that header).
struct census_key {
    std::uint32_t expected = census_word(any_header);
    std::uint32_t packets = 0;
};

// The header `key` expects.
[[nodiscard]] constexpr std::uint32_t expected_header(const census_key& key)
{
    return header_of_word(key.expected);
}

// A key's packets counted in 32 bits are folded into their PID's 64 before this many more packets
// are framed, so they never wrap however long the input runs.
inline constexpr std::uint64_t census_fold_period = std::uint64_t{1} << 31U;

// The continuity of a PID's packets with payload: the header of the last one, whether it is
// known, and whether the last one was a duplicate (a packet may come twice, not three times).
struct continuity {
    std::uint32_t last_header = 0;
    bool known = false;
    bool last_was_duplicate = false;
};

// What the census keeps of a PID it has seen.
struct PID_record {
    PID_census counts;
    PID_clock clock;
    continuity packets;
    // Whether a gatherer takes the PID's packets, their continuity and transport errors with them.
    bool gathered = false;
    // Whether a scrambled packet came since the PID last went clear.
    bool scrambled = false;
    std::uint64_t parity_changes = 0;
    std::uint64_t last_parity_change = 0;     // where the last one was
    std::uint64_t previous_parity_change = 0; // and the one before it, with two or more
};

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

// The census of every PID of one input. A PID's counts are its record's and its key's
// (census_of).
struct stream_census {
    std::array<census_key, PID_count> keys{};       // first: the one the loop reads
    std::array<std::uint16_t, PID_count> slot_of{}; // 1 + the index of the PID's record; 0 unseen
    std::vector<PID_record> PIDs;                   // in the order of their first packets
    scrambled_packet first_scrambled;
    std::uint64_t folded_at = 0; // the units framed when the keys were last folded
};

// The record of `PID`, or null before its first packet.
[[nodiscard]] inline const PID_record* record_of(const stream_census& census, std::uint16_t PID)
{
    const std::uint16_t slot = census.slot_of[PID];
    return slot == 0 ? nullptr : &census.PIDs[slot - 1U];
}

// The counts of `PID`: those of its record and those of its key.
[[nodiscard]] inline PID_census census_of(const stream_census& census, std::uint16_t PID)
{
    const PID_record* record = record_of(census, PID);
    if (record == nullptr) {
        return {};
    }
    PID_census counts = record->counts;
    const census_key& key = census.keys[PID];
    counts.scrambling_control[scrambling_of_header(expected_header(key))] += key.packets;
    return counts;
}

// The packets of `PID`, as packets_of(census_of(census, PID)) counts them.
[[nodiscard]] inline std::uint64_t packets_counted(const stream_census& census, std::uint16_t PID)
{
    const PID_record* record = record_of(census, PID);
    return record == nullptr ? 0 : packets_of(record->counts) + census.keys[PID].packets;
}

// Makes `census` ready for a new input.
void start_census(stream_census& census);

// Moves the packets of every key into its PID's record, `framed` being the units framed so far.
void fold_census(stream_census& census, std::uint64_t framed);

// The clock PID's clock: of the PIDs with two program_clock_references or more, the one whose
// counted steps sum to the most ticks (the lowest PID of equal ones); null when none has two.
[[nodiscard]] const PID_clock* longest_clock(const stream_census& census);

// Forgets the continuity of every PID, as when sync is lost.
void lose_continuity(stream_census& census);

// From now on, every packet of `PID` goes to count_packet, its continuity and transport errors
// left to the gatherer that takes it.
void hand_to_gatherer(stream_census& census, std::uint16_t PID);

// Counts the packet whose header is `word` (a census_word) by its key when it has the header
// expected (the next expected being that one with its continuity_counter one on): most packets.
// False, counting nothing, when it needs count_packet.
[[nodiscard]] inline bool count_by_key(stream_census& census, std::uint32_t word)
{
    // The PID is the word's bits 16-4.
    census_key& key = census.keys[word >> 4U & 0x1FFFU];
    if (word != key.expected) [[unlikely]] {
        return false;
    }
    ++key.packets;
    key.expected = word + counter_step;
    return true;
}

// Counts the packet whose header is `word` by its key when it differs from the one expected only
// where nothing is to be read: the unit start of a scrambled packet, whose payload is hidden, or
// the continuity_counter of a null packet, which means nothing (the key then expecting the same as
// before). False, counting nothing, else. For the packets count_by_key leaves, before the call out
// of line.
[[nodiscard]] inline bool count_near_miss(stream_census& census, std::uint32_t word)
{
    const std::uint16_t PID = word >> 4U & 0x1FFFU;
    census_key& key = census.keys[PID];
    const std::uint32_t differs = word ^ key.expected;
    const bool scrambled = (key.expected & census_word(0xC0U)) != 0;
    if (differs == census_word(unit_start_bit) && scrambled) {
        ++key.packets;
        key.expected = (word ^ census_word(unit_start_bit)) + counter_step;
        return true;
    }
    if (PID == null_PID && (differs & ~census_word(0x0FU)) == 0 && key.expected != any_header) {
        ++key.packets;
        return true;
    }
    return false;
}

// Counts a clear packet without transport error of `PID`, which a gatherer takes, and which had a
// clear packet before: a repetition of that one, so nothing else is new in it.
inline void count_repeated_packet(stream_census& census, std::uint16_t PID)
{
    ++census.PIDs[census.slot_of[PID] - 1U].counts.scrambling_control[0];
}

// What count_packet found in a packet beside its count: on a PID no gatherer takes, a transport
// error or a break of continuity (`counter` after `last_counter`); a change of parity (where, and
// where the change before was, in the PID's record); the PID's first scrambled packet since it was
// clear, or a clear packet of 8 payload bytes or more after scrambled ones.
struct packet_news {
    bool transport_error = false;
    bool continuity_broken = false;
    bool parity_changed = false;
    bool first_scrambled = false;
    bool scrambling_stopped = false;
    std::uint8_t counter = 0;
    std::uint8_t last_counter = 0;

    [[nodiscard]] constexpr bool any() const
    {
        return transport_error || continuity_broken || parity_changed || first_scrambled ||
               scrambling_stopped;
    }
};

// Counts the packet in `bytes`, with `header`, at `offset`, that count_by_key did not: its
// transport error and its break of continuity (on a PID no gatherer takes, 0x1FFF aside), its
// scrambling and change of parity; and sets its PID's key for the packet after it. Its
// program_clock_reference is count_clock's, on its PID's record.
[[nodiscard]] packet_news count_packet(stream_census& census, std::uint32_t header,
                                       std::span<const std::uint8_t, transport_packet_size> bytes,
                                       std::uint64_t offset);

// The stream's duration in ticks of 27 MHz: the largest span of the PIDs with two
// program_clock_references or more (longest_clock's); std::nullopt when no PID has two.
[[nodiscard]] inline std::optional<std::uint64_t> stream_duration(const stream_census& census)
{
    const PID_clock* longest = longest_clock(census);
    return longest == nullptr ? std::nullopt : std::optional{longest->PCR_span};
}

} // namespace conditional_access
