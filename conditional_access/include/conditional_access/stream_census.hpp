// What flowed on each PID of a stream: its packets, how they were scrambled and when their parity
// changed, and its program_clock_references, which give the stream's duration and clock.
#pragma once

#include "stream_clock.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// The PIDs there are: 13 bits.
inline constexpr std::size_t PID_count = 8192;

// An offset no packet has: none seen.
inline constexpr std::uint64_t no_offset = UINT64_MAX;

// The units framed with a PID, each counted once: with transport_error_indicator 1, or else by
// its transport_scrambling_control. A cache line each, which makes finding a PID's a shift.
struct alignas(64) PID_census {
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

// The first packet of a stream with transport_error_indicator 0 and transport_scrambling_control
// other than '00'.
struct scrambled_packet {
    std::uint64_t offset = no_offset;
    std::uint16_t PID = 0;
    std::uint8_t transport_scrambling_control = 0;
};

// The parity change of the packet just counted, if it was one, for the mapper to act on: its
// PID and unit, and where the PID's change before it was.
struct parity_change {
    bool pending = false;
    std::uint16_t PID = 0;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> previous;
};

// The census of every PID of one input (about 1.6 MiB: give it static or heap storage).
struct stream_census {
    std::array<PID_census, PID_count> PIDs{};
    std::array<PID_clock, PID_count> clocks{}; // apart, since few packets carry a PCR
    scrambled_packet first_scrambled;
    // Apart too: few packets change parity.
    std::array<event_series, PID_count> parity_changes{};
    parity_change last_parity_change;
};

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

// The packet of `PID` at `offset` with transport_error_indicator 0 and `parity`, '10' or '11',
// that differs from the PID's last such one: a change of parity unless it is the PID's first.
// Out of line, as count_clock.
[[gnu::noinline]] constexpr void note_parity_change(stream_census& census, std::uint16_t PID,
                                                    std::uint8_t parity, std::uint64_t offset)
{
    PID_census& counts = census.PIDs[PID];
    if (counts.parity != 0) {
        event_series& changes = census.parity_changes[PID];
        census.last_parity_change = {
            .pending = true,
            .PID = PID,
            .offset = offset,
            .previous = changes.count > 0 ? std::optional{changes.last} : std::nullopt,
        };
        note_event(changes, offset);
    }
    counts.parity = parity;
}

// Counts the packet in `bytes` of `PID` (its 13 bits in bytes 1 and 2), whose unit is at
// `offset`.
constexpr void count_packet(stream_census& census, std::uint16_t PID,
                            std::span<const std::uint8_t, transport_packet_size> bytes,
                            std::uint64_t offset)
{
    PID_census& counts = census.PIDs[PID];
    if ((bytes[1] & 0x80U) != 0) { // transport_error_indicator
        ++counts.transport_errors;
        return;
    }
    const auto transport_scrambling_control = static_cast<std::uint8_t>(bytes[3] >> 6U & 0x03U);
    // The first packet of each scrambling control on the PID is where a first one may be.
    if (++counts.scrambling_control[transport_scrambling_control] == 1) {
        note_first(census, PID, transport_scrambling_control, offset);
    }
    // '10' and '11' are the two parities; '00' and '01' between them change nothing.
    if (transport_scrambling_control >= 0b10 && transport_scrambling_control != counts.parity) {
        note_parity_change(census, PID, transport_scrambling_control, offset);
    }
    // Only an adaptation field can carry a program_clock_reference: adaptation_field_control
    // '10' or '11'.
    if ((bytes[3] & 0x20U) != 0) {
        count_clock(census.clocks[PID], bytes, offset);
    }
}

// The stream's duration in ticks of 27 MHz: the largest span of the PIDs with two
// program_clock_references or more; std::nullopt when no PID has two.
[[nodiscard]] constexpr std::optional<std::uint64_t> stream_duration(const stream_census& census)
{
    std::optional<std::uint64_t> duration;
    for (const PID_clock& clock : census.clocks) {
        if (clock.PCRs >= 2 && (!duration || clock.PCR_span > *duration)) {
            duration = clock.PCR_span;
        }
    }
    return duration;
}

} // namespace conditional_access
