/*
 * Rations faults by kind over whole seconds measured from start_. admits first closes a second
 * that has passed, through sum_up, so written_ and counted_ belong to second_ when it uses them.
 * At the end of input, sum_up_all flushes what is left.
 */
#include <ca_programs/fault_limit.hpp>

#include <cstddef>

namespace ca_programs {

bool fault_limit::admits(conditional_access::fault_kind kind, clock::time_point now,
                         suppressed_faults suppressed)
{
    sum_up(now, suppressed);
    const auto at = static_cast<std::size_t>(kind);
    if (at >= written_.size()) {
        return true; // no kind has that value: nothing to count it with
    }
    // With 12 faults of one kind in a second, ten return true and two are counted.
    if (written_[at] < faults_written_per_second) {
        ++written_[at];
        return true;
    }
    ++counted_[at];
    counted_any_ = true;
    return false;
}

void fault_limit::sum_up(clock::time_point now, suppressed_faults suppressed)
{
    const std::int64_t second = second_of(now);
    if (second == second_) {
        return;
    }
    sum_up_all(suppressed);
    second_ = second;
    written_.fill(0);
}

void fault_limit::sum_up_all(suppressed_faults suppressed)
{
    if (!counted_any_) {
        return;
    }
    // admits indexes by the kind's value, so fault_kinds must list kinds in value order from 0.
    for (std::size_t at = 0; at < counted_.size(); ++at) {
        if (counted_[at] > 0) {
            suppressed(conditional_access::fault_kinds[at].kind, counted_[at]);
        }
    }
    counted_.fill(0);
    counted_any_ = false;
}

fault_limit::clock::time_point fault_limit::next_sum() const
{
    if (!counted_any_) {
        return clock::time_point::max();
    }
    // The first instant second_of puts in the next second: with second_ at 3, start_ plus 4 s.
    return start_ + std::chrono::seconds{second_ + 1};
}

std::int64_t fault_limit::second_of(clock::time_point now) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
}

} // namespace ca_programs
