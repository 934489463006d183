// The points of the time base and the spans between them.
#include <conditional_access/time_base.hpp>

namespace conditional_access {

std::uint64_t time_at(const time_span& span, std::uint64_t offset)
{
    const std::uint64_t bytes = offset - span.first;
    // Within 32 bits each, the product fits in 64: the common case, without the wide arithmetic.
    if (bytes <= UINT32_MAX && span.ticks <= UINT32_MAX) {
        return span.start + bytes * span.ticks / (span.end - span.first);
    }
    return span.start + exact_ratio({bytes, span.ticks}, {span.end - span.first});
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a PID, then an offset
std::optional<time_span> take_PCR(stream_time_base& base, std::uint16_t PID, std::uint64_t offset,
                                  const PCR_reading& reading)
{
    if (reading.first || (base.PID && *base.PID != PID) || (!base.PID && !reading.counted)) {
        return std::nullopt;
    }
    if (!base.PID) {
        base = {.PID = PID,
                .point = reading.previous_offset,
                .time = 0,
                .step_ticks = 0,
                .step_bytes = 0};
    }
    const std::uint64_t bytes = offset - base.point;
    if (reading.counted) {
        base.step_ticks = reading.step;
        base.step_bytes = bytes;
    }
    const time_span span{
        .first = base.point,
        .end = offset,
        .start = base.time,
        .ticks = reading.counted ? reading.step
                                 : exact_ratio({bytes, base.step_ticks}, {base.step_bytes}),
    };
    base.point = offset;
    base.time += span.ticks;
    return span;
}

} // namespace conditional_access
