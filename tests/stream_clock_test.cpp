// The arithmetic of the map's figures in time: exact past 64 and 128 bits, and the longest gap
// of a table with the first of equal ones.
#include <conditional_access/stream_clock.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

namespace ca = conditional_access;

TEST(ExactRatio, IsTheFloorOfTheExactQuotientOrSaturates)
{
    constexpr std::uint64_t max = UINT64_MAX;
    // Three factors each, 1 where fewer are meant.
    struct Case {
        std::array<std::uint64_t, 3> numerator;
        std::array<std::uint64_t, 3> denominator;
        std::uint64_t ratio;
    };
    for (const Case& c : std::vector<Case>{
             {{10, 3, 1}, {7, 1, 1}, 4},
             {{1, 1, 1}, {2, 1, 1}, 0},
             {{max, max, 1}, {max, 1, 1}, max}, // 128 bits over 64
             {{max, 2, 1}, {1, 1, 1}, max},     // too large: saturated
             {{8ULL * 188 * 27'000'000, max, max}, {188, max, max}, 216'000'000}, // 192 bits
             {{max, (1ULL << 63U) + 5, 3},
              {(1ULL << 62U) + 1, 7, 1},
              15'811'494'920'322'472'817ULL},
         }) {
        EXPECT_EQ(ca::exact_ratio({c.numerator[0], c.numerator[1], c.numerator[2]},
                                  {c.denominator[0], c.denominator[1], c.denominator[2]}),
                  c.ratio);
    }
}

TEST(PCRStep, IsTakenModuloTheClocksWrapFromReferencesUpToTwiceIt)
{
    constexpr std::uint64_t wrap = ca::PCR_ticks_modulus;
    // A base of 2^33 - 1 with an extension over 299 lies past the wrap.
    constexpr std::uint64_t top = (ca::PCR_modulus - 1) * 300 + 400;
    struct Case {
        std::uint64_t from;
        std::uint64_t to;
        std::uint64_t step;
    };
    for (const Case& c : std::vector<Case>{
             {0, 100, 100},
             {100, 100, 0},
             {wrap - 50, 10, 60},      // across the wrap
             {100, 50, wrap - 50},     // a step back is a long one
             {top, 150, 50},           // from past the wrap
             {5, top, top - wrap - 5}, // to past it
             {top, top, 0},
         }) {
        EXPECT_EQ(ca::PCR_step(c.from, c.to), c.step) << c.from << " to " << c.to;
    }
}

TEST(LongestGap, FromTheStartBetweenSectionsOrToTheEndTheFirstOfEqualOnes)
{
    struct Case {
        std::vector<std::uint64_t> offsets;
        std::uint64_t length;
        std::uint64_t distance;
        std::uint64_t end;
    };
    for (const Case& c : std::vector<Case>{
             {{100, 200, 300}, 400, 100, 100}, // all equal: the start's
             {{50, 200, 300}, 450, 150, 200},  // between two, before the end's
             {{50, 100, 300, 400}, 400, 200, 300},
             {{10}, 500, 490, 500}, // to the end
         }) {
        ca::event_series series;
        for (const std::uint64_t offset : c.offsets) {
            ca::note_event(series, offset);
        }

        const ca::table_gap gap = ca::longest_gap(series, c.length);

        EXPECT_EQ(gap.distance, c.distance);
        EXPECT_EQ(gap.end, c.end);
    }
}

} // namespace
