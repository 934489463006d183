// The time of an input: each PID's program_clock_references, the clock they give the whole input
// (B bytes in D ticks of 27 MHz), and the figures made with it from records of bounded size,
// whatever the input's length: bitrates and the intervals between a PID's events.
#pragma once

#include "transport_packet.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace conditional_access {

// The steps between a PID's program_clock_references that count towards its span: above 0 and
// at most 100 ms (2,700,000 ticks of 27 MHz), taken modulo 2^33 x 300. A longer one, a
// discontinuity or a damaged reference, adds nothing.
inline constexpr std::uint64_t PCR_modulus = std::uint64_t{1} << 33U;
inline constexpr std::uint64_t PCR_ticks_modulus = PCR_modulus * 300;
inline constexpr std::uint64_t max_PCR_step = 2'700'000;

// A PCR more than 100 ms after the one before only at a discontinuity.
inline constexpr std::uint64_t max_PCR_jump = max_PCR_step;

// A series of events on a PID, each at the offset of its unit, in input order: how many, the
// first and the last, and the shortest and longest distance in bytes between one and the next,
// with where the first of the longest ended. A record of fixed size, however many events.
struct event_series {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t shortest = 0;
    std::uint64_t longest = 0;
    std::uint64_t longest_end = 0;

    bool operator==(const event_series&) const = default;
};

// Adds the event at `offset`, at or after the series' last.
constexpr void note_event(event_series& series, std::uint64_t offset)
{
    if (series.count == 0) {
        series.first = offset;
    } else {
        const std::uint64_t distance = offset - series.last;
        if (series.count == 1 || distance < series.shortest) {
            series.shortest = distance;
        }
        if (series.count == 1 || distance > series.longest) {
            series.longest = distance;
            series.longest_end = offset;
        }
    }
    series.last = offset;
    ++series.count;
}

// The program_clock_references of a PID: how many were read, the last one and where its unit
// is; the steps between them that count (see max_PCR_step), their number, sum, smallest and
// largest; and the bytes from the unit of one PCR to the next summed over the same steps.
struct PID_clock {
    std::uint64_t PCRs = 0;
    std::uint64_t last_PCR = 0;
    std::uint64_t last_offset = 0;
    std::uint64_t steps = 0;
    std::uint64_t PCR_span = 0; // ticks
    std::uint64_t span_bytes = 0;
    std::uint64_t shortest_step = 0;
    std::uint64_t longest_step = 0;
};

// A program_clock_reference read: its value, and unless it is its PID's first, its step from the
// one before (the unit of that one at `previous_offset`), whether the PID's span counts the step,
// and whether it is a jump, over 100 ms without discontinuity_indicator.
struct PCR_reading {
    std::uint64_t PCR = 0;
    bool first = true;
    std::uint64_t previous_offset = 0;
    std::uint64_t step = 0;
    bool counted = false;
    bool jump = false;
};

// The step from the program_clock_reference `from` to `to`, modulo 2^33 x 300. A reference is
// below twice the modulus (its extension may exceed 299), so each is brought below it by one
// subtraction at most, without a division.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to, as a step reads
[[nodiscard]] constexpr std::uint64_t PCR_step(std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t later = to >= PCR_ticks_modulus ? to - PCR_ticks_modulus : to;
    const std::uint64_t earlier = from >= PCR_ticks_modulus ? from - PCR_ticks_modulus : from;
    return later >= earlier ? later - earlier : later + PCR_ticks_modulus - earlier;
}

// Adds the program_clock_reference of the packet in `bytes`, whose unit is at `offset`, if it has
// one, to its PID's clock, and gives what was read.
[[nodiscard]] constexpr std::optional<PCR_reading>
count_clock(PID_clock& clock, std::span<const std::uint8_t, transport_packet_size> bytes,
            std::uint64_t offset)
{
    const std::optional<std::uint64_t> PCR = read_program_clock_reference(bytes);
    if (!PCR) {
        return std::nullopt;
    }
    PCR_reading reading{.PCR = *PCR, .first = clock.PCRs == 0};
    if (!reading.first) {
        reading.previous_offset = clock.last_offset;
        reading.step = PCR_step(clock.last_PCR, *PCR);
        reading.counted = reading.step > 0 && reading.step <= max_PCR_step;
        // Byte 5 bit 7 is discontinuity_indicator: a PCR has an adaptation field of 7 bytes or
        // more.
        reading.jump = reading.step > max_PCR_jump && (bytes[5] & 0x80U) == 0;
    }
    if (reading.counted) {
        clock.shortest_step =
            clock.steps == 0 ? reading.step : std::min(clock.shortest_step, reading.step);
        clock.longest_step = std::max(clock.longest_step, reading.step);
        ++clock.steps;
        clock.PCR_span += reading.step;
        clock.span_bytes += offset - clock.last_offset;
    }
    ++clock.PCRs;
    clock.last_PCR = *PCR;
    clock.last_offset = offset;
    return reading;
}

// The clock PID's clock among `clocks`, indexed by PID: of those with two
// program_clock_references or more, the one whose counted steps sum to the most ticks (the lowest
// PID of equal ones); nullptr when none has two.
[[nodiscard]] constexpr const PID_clock* longest_clock(std::span<const PID_clock> clocks)
{
    const PID_clock* longest = nullptr;
    for (const PID_clock& clock : clocks) {
        if (clock.PCRs >= 2 && (longest == nullptr || clock.PCR_span > longest->PCR_span)) {
            longest = &clock;
        }
    }
    return longest;
}

// The clock of an input: `bytes` of it last `ticks` (27 MHz), both above 0.
struct stream_clock {
    std::uint64_t bytes = 0;
    std::uint64_t ticks = 0;

    bool operator==(const stream_clock&) const = default;
};

// The clock of longest_clock's PID among `clocks`, indexed by PID; std::nullopt when there is none
// or its steps sum to 0.
[[nodiscard]] std::optional<stream_clock> clock_of(std::span<const PID_clock> clocks);

// The floor of the product of `numerator` over the product of `denominator` (at most three
// factors each, the denominator's not 0), exact, and UINT64_MAX when that does not fit 64 bits.
[[nodiscard]] std::uint64_t exact_ratio(std::initializer_list<std::uint64_t> numerator,
                                        std::initializer_list<std::uint64_t> denominator);

// How long `distance` bytes last by `clock`, in ticks: floor(distance x D / B).
[[nodiscard]] std::uint64_t ticks_of(const stream_clock& clock, std::uint64_t distance);

// The bitrate in bits per second of `packets` of the `all_packets` (above 0) of an input framed
// in units of `unit_size` bytes, each counted at 188: floor(8 x 188 x 27,000,000 x B x packets /
// (unit_size x D x all_packets)).
[[nodiscard]] std::uint64_t bitrate_of(const stream_clock& clock, std::size_t unit_size,
                                       std::uint64_t packets, std::uint64_t all_packets);

// How far apart consecutive events came, in ticks: the smallest, largest and mean distance.
struct interval {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint64_t mean = 0;

    bool operator==(const interval&) const = default;
};

// The interval of `series` by `clock`: min and max its shortest and longest distance converted,
// mean floor((last - first) x D / (B x (count - 1))); std::nullopt with fewer than 2 events or
// without a clock.
[[nodiscard]] std::optional<interval> interval_of(const event_series& series,
                                                  const std::optional<stream_clock>& clock);

// A series of events on a PID in time: how many there were, and of the distances between
// consecutive events that were both timed (and not kept apart by a break), how many, their sum,
// the shortest and the longest, in ticks. An event is counted when it comes, and timed once the
// time base has told its time. A record of fixed size, however many events.
struct timed_series {
    std::uint64_t count = 0;
    std::uint64_t distances = 0;
    std::uint64_t sum = 0;
    std::uint64_t shortest = 0;
    std::uint64_t longest = 0;
    std::optional<std::uint64_t> last; // the time of the last event timed, unless a break followed
    std::uint64_t last_distance = 0;   // the last distance measured

    bool operator==(const timed_series&) const = default;
};

// The next event of the series, at `time` ticks (at or after the last), its distance from the last
// one measured.
constexpr void time_event(timed_series& series, std::uint64_t time)
{
    if (series.last) {
        const std::uint64_t distance = time - *series.last;
        series.shortest = series.distances == 0 ? distance : std::min(series.shortest, distance);
        series.longest = std::max(series.longest, distance);
        series.sum += distance;
        series.last_distance = distance;
        ++series.distances;
    }
    series.last = time;
}

// Keeps the next event's distance from the last one out of the series: an event that cannot be
// timed, or what hides the events between.
constexpr void break_series(timed_series& series)
{
    series.last.reset();
}

// The interval of `series`: its shortest, longest and mean distance (their sum over their
// number); std::nullopt without a distance.
[[nodiscard]] constexpr std::optional<interval> interval_of(const timed_series& series)
{
    if (series.distances == 0) {
        return std::nullopt;
    }
    return interval{
        .min = series.shortest, .max = series.longest, .mean = series.sum / series.distances};
}

// The interval of the counted steps of `clock` by their values (mean: their sum over their
// number), with or without a clock of the input; std::nullopt without a counted step.
[[nodiscard]] std::optional<interval> PCR_interval_of(const PID_clock& clock);

// The longest gap of a table whose sections make `series` (at least one) in an input of
// `input_length` bytes: from the input's start to the first, between each two, from the last to
// the end; its length in bytes and where it ends, the first of equal ones.
struct table_gap {
    std::uint64_t distance = 0;
    std::uint64_t end = 0;
};
[[nodiscard]] table_gap longest_gap(const event_series& series, std::uint64_t input_length);

} // namespace conditional_access
