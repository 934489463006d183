// The time of an input as its PCRs tell it: the time base is the first PID whose PCRs give a step
// that the duration counts (above 0, at most 100 ms), and its PCR packets, from the one that
// begins that step on, are its points. Each span between two points lasts its step when the
// duration counts it, else its bytes at the rate of the last counted step; within a span, time
// runs in proportion to the bytes. Before the first point and after the last there is no time.
#pragma once

#include "stream_clock.hpp"

#include <cstdint>
#include <optional>

namespace conditional_access {

// A span of the time base: the units of the points that begin and end it, the time of the first
// and how long it lasts, in ticks of 27 MHz.
struct time_span {
    std::uint64_t first = 0;
    std::uint64_t end = 0; // above `first`
    std::uint64_t start = 0;
    std::uint64_t ticks = 0;

    bool operator==(const time_span&) const = default;
};

// The time of the byte at `offset` of `span`, from `first` to `end`:
// start + floor((offset - first) x ticks / (end - first)).
[[nodiscard]] std::uint64_t time_at(const time_span& span, std::uint64_t offset);

// The time base of an input so far: its PID once found, its last point and that point's time, and
// the last counted step, in ticks and in the bytes between its units.
struct stream_time_base {
    std::optional<std::uint16_t> PID;
    std::uint64_t point = 0;
    std::uint64_t time = 0;
    std::uint64_t step_ticks = 0;
    std::uint64_t step_bytes = 0;

    bool operator==(const stream_time_base&) const = default;
};

// Takes the PCR read on `PID` at `offset`: when it is a point of the time base, gives the span it
// ends (the PID's first counted step making the PID the time base).
[[nodiscard]] std::optional<time_span> take_PCR(stream_time_base& base, std::uint16_t PID,
                                                std::uint64_t offset, const PCR_reading& reading);

} // namespace conditional_access
