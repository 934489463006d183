// The clock of an input and the figures made with it, in exact integer arithmetic: products such
// as 8 x 188 x 27,000,000 x B x P run past 64 bits, and even past 128.
#include <conditional_access/stream_clock.hpp>

#include <array>
#include <cstddef>

namespace conditional_access {

namespace {

// Turns byte distances in the input into PCR ticks, and packet counts into bit rates, by the
// proportion of bytes to ticks on the PID whose PCRs span longest. The conversions go through
// exact_ratio, which multiplies all factors before its one division, so a figure is rounded down
// once. Figures with too little to measure come back as std::nullopt.
__extension__ using uint128 = unsigned __int128;

// An unsigned number of 256 bits, least significant 64 first: the product of three 64-bit
// factors fits.
using wide = std::array<std::uint64_t, 4>;

wide product_of(std::initializer_list<std::uint64_t> factors)
{
    wide number{1, 0, 0, 0};
    for (const std::uint64_t factor : factors) {
        std::uint64_t carry = 0;
        for (std::uint64_t& limb : number) {
            // A limb times a factor plus a carry is at most (2^64 - 1)^2 + 2^64 - 1, below 2^128,
            // so the sum cannot wrap. A carry out of the top limb is dropped: products must stay
            // below 2^256.
            const uint128 part = uint128{limb} * factor + carry;
            limb = static_cast<std::uint64_t>(part);
            carry = static_cast<std::uint64_t>(part >> 64U);
        }
    }
    return number;
}

bool at_least(const wide& a, const wide& b)
{
    for (std::size_t limb = a.size(); limb-- > 0;) {
        if (a[limb] != b[limb]) {
            return a[limb] > b[limb];
        }
    }
    return true;
}

void subtract(wide& a, const wide& b)
{
    std::uint64_t borrow = 0;
    for (std::size_t limb = 0; limb < a.size(); ++limb) {
        const std::uint64_t part = a[limb] - b[limb];
        // A borrow goes on when the limb of `a` is the smaller, or when the incoming borrow
        // exceeds what is left: 5 - 5 leaves 0, and taking 1 more wraps. `a` must be at least `b`.
        const std::uint64_t next_borrow = (a[limb] < b[limb] || part < borrow) ? 1U : 0U;
        a[limb] = part - borrow;
        borrow = next_borrow;
    }
}

} // namespace

// NOLINTBEGIN(bugprone-easily-swappable-parameters): the numerator before the denominator, as
// a fraction reads
std::uint64_t exact_ratio(std::initializer_list<std::uint64_t> numerator,
                          std::initializer_list<std::uint64_t> denominator)
// NOLINTEND(bugprone-easily-swappable-parameters)
{
    const wide dividend = product_of(numerator);
    const wide divisor = product_of(denominator);
    // The denominator must not be 0, for this path divides by it.
    if (dividend[2] == 0 && dividend[3] == 0 && divisor[2] == 0 && divisor[3] == 0) {
        // Within 128 bits, as in every stream of less than 2^64 / 2^35 bytes.
        const uint128 quotient =
            (uint128{dividend[1]} << 64U | dividend[0]) / (uint128{divisor[1]} << 64U | divisor[0]);
        return quotient > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(quotient);
    }
    // Long division, a bit at a time.
    wide remainder{};
    std::uint64_t quotient = 0;
    for (std::size_t bit = 256; bit-- > 0;) {
        // From the top limb down, so that each takes the high bit of the limb below before that
        // one is shifted.
        for (std::size_t limb = remainder.size(); limb-- > 1;) {
            remainder[limb] = remainder[limb] << 1U | remainder[limb - 1] >> 63U;
        }
        remainder[0] = remainder[0] << 1U | (dividend[bit / 64] >> (bit % 64) & 1U);
        if (at_least(remainder, divisor)) {
            subtract(remainder, divisor);
            // A quotient bit at 64 or above cannot be returned, so the result saturates as on the
            // short path.
            if (bit >= 64) {
                return UINT64_MAX;
            }
            quotient |= std::uint64_t{1} << bit;
        }
    }
    return quotient;
}

std::optional<stream_clock> clock_of(std::span<const PID_clock> clocks)
{
    const PID_clock* longest = longest_clock(clocks);
    if (longest == nullptr || longest->PCR_span == 0) {
        return std::nullopt;
    }
    return stream_clock{.bytes = longest->span_bytes, .ticks = longest->PCR_span};
}

std::uint64_t ticks_of(const stream_clock& clock, std::uint64_t distance)
{
    // With 1,000,000 bytes in 27,000,000 ticks, a distance of 500 bytes is 13,500 ticks.
    return exact_ratio({distance, clock.ticks}, {clock.bytes});
}

std::uint64_t bitrate_of(const stream_clock& clock, std::size_t unit_size, std::uint64_t packets,
                         std::uint64_t all_packets)
{
    // Only 188 bytes of each unit count: 204,000 bytes a second in units of 204 give 1,504,000
    // bit/s, and a PID with half the packets gets 752,000.
    return exact_ratio({std::uint64_t{8} * 188 * 27'000'000, clock.bytes, packets},
                       {std::uint64_t{unit_size}, clock.ticks, all_packets});
}

std::optional<interval> interval_of(const event_series& series,
                                    const std::optional<stream_clock>& clock)
{
    if (series.count < 2 || !clock) {
        return std::nullopt;
    }
    // The mean spans first to last over count - 1 gaps, not an average of rounded ticks.
    return interval{
        .min = ticks_of(*clock, series.shortest),
        .max = ticks_of(*clock, series.longest),
        .mean = exact_ratio({series.last - series.first, clock->ticks},
                            {clock->bytes, series.count - 1}),
    };
}

std::optional<interval> PCR_interval_of(const PID_clock& clock)
{
    if (clock.steps == 0) {
        return std::nullopt;
    }
    return interval{.min = clock.shortest_step,
                    .max = clock.longest_step,
                    .mean = clock.PCR_span / clock.steps};
}

table_gap longest_gap(const event_series& series, std::uint64_t input_length)
{
    // Three candidates: the start to the first event, the longest between events, the last event
    // to the end. A tie keeps the earlier. input_length must not be below series.last, as the
    // subtraction is unsigned.
    table_gap gap{.distance = series.first, .end = series.first};
    if (series.count >= 2 && series.longest > gap.distance) {
        gap = {.distance = series.longest, .end = series.longest_end};
    }
    if (input_length - series.last > gap.distance) {
        gap = {.distance = input_length - series.last, .end = input_length};
    }
    return gap;
}

} // namespace conditional_access
