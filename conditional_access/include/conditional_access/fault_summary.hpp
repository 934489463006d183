// How many faults of each kind an input had: a record filled as its faults come, for the line
// that ends the map's text.
#pragma once

#include "fault.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace conditional_access {

// As many kinds as fault_kind's 8 bits can tell apart: an entry for each, whichever come.
inline constexpr std::size_t fault_kind_values = 256;

// The faults counted by kind, and the kinds in the order each first came. Value-initialised, it
// has counted none.
struct fault_summary {
    std::array<std::uint64_t, fault_kind_values> faults{}; // by the value of their kind
    std::array<fault_kind, fault_kind_values> kinds{};     // the first `kinds_counted` of them
    std::size_t kinds_counted = 0;
};

// Counts `fault` in `summary`.
constexpr void count_fault(fault_summary& summary, const fault& fault)
{
    const auto kind = static_cast<std::size_t>(fault.kind);
    if (summary.faults[kind]++ == 0) {
        summary.kinds[summary.kinds_counted++] = fault.kind;
    }
}

} // namespace conditional_access
