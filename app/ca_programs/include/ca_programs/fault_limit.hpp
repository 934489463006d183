// How many faults of one kind the reading of an input writes in a second: a network input fed
// the wrong datagrams has one fault a datagram, which would bury everything else.
#pragma once

#include "function_ref.hpp"

#include <conditional_access/fault.hpp>

#include <array>
#include <chrono>
#include <cstdint>

namespace ca_programs {

// Of each kind, the faults written at most in each second since the input's start; the others
// are counted, and their count is said once that second has passed.
inline constexpr std::uint32_t faults_written_per_second = 10;

// The count of faults of `kind` that a second left unwritten.
using suppressed_faults =
    function_ref<void(conditional_access::fault_kind kind, std::uint64_t count)>;

// The faults of one kind written and counted in each second since `start`, on any clock whose
// time points the caller gives (a test gives its own).
class fault_limit {
  public:
    using clock = std::chrono::steady_clock;

    explicit fault_limit(clock::time_point start) : start_{start} {}

    // Whether a fault of `kind` that came at `now` is to be written, or only counted; first hands
    // `suppressed` the counts of a second that ended by `now`.
    bool admits(conditional_access::fault_kind kind, clock::time_point now,
                suppressed_faults suppressed);

    // Hands `suppressed` the counts of a second that ended by `now`, kind after kind in the order
    // of their values, if there are any.
    void sum_up(clock::time_point now, suppressed_faults suppressed);

    // Hands `suppressed` the counts of the second under way: the input has ended.
    void sum_up_all(suppressed_faults suppressed);

    // When the counts of the second under way are due, or never (clock::time_point::max()) when
    // it counted none.
    [[nodiscard]] clock::time_point next_sum() const;

  private:
    // The second since the start that `now` is in.
    [[nodiscard]] std::int64_t second_of(clock::time_point now) const;

    clock::time_point start_;
    std::int64_t second_ = 0; // of the figures below
    bool counted_any_ = false;
    std::array<std::uint32_t, conditional_access::fault_kinds.size()> written_{};
    std::array<std::uint64_t, conditional_access::fault_kinds.size()> counted_{};
};

} // namespace ca_programs
