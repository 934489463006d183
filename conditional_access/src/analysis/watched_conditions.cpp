// The watches of the PIDs, and the PIDs each condition watches.
#include <conditional_access/watched_conditions.hpp>

#include <algorithm>

namespace conditional_access {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a PID, then a time
std::pair<watch*, bool> start_watching(watch_table& table, watched condition, std::uint16_t PID,
                                       std::uint64_t time)
{
    // A slot holds the index in `PIDs` plus one, so 0 can mean none: the first PID gets slot 1 and
    // reads PIDs[0].
    if (table.slot_of[PID] == 0) {
        table.PIDs.push_back(PID_watches{.PID = PID, .of = {}});
        table.slot_of[PID] = static_cast<std::uint16_t>(table.PIDs.size());
    }
    // Taken after the push_back, which may move the elements. The returned pointer likewise lasts
    // only until `PIDs` grows again.
    watch& found = table.PIDs[table.slot_of[PID] - 1U].of[static_cast<std::size_t>(condition)];
    if (found.watched) {
        return {&found, false};
    }
    found = watch{.watched = true, .reported = false, .since = time, .packets = 0};
    const auto row = static_cast<std::size_t>(condition);
    if (const std::optional<std::uint64_t> limit = table.limits.ticks[row]) {
        // Only ever lowered here: a watch from 1000 with limit 500 brings a deadline of 1800 down
        // to 1500.
        table.earliest_deadline[row] = std::min(table.earliest_deadline[row], time + *limit);
    }
    std::vector<std::uint16_t>& PIDs = table.watched_PIDs[row];
    // Keeps the list ascending; the early return above keeps out duplicates.
    PIDs.insert(std::lower_bound(PIDs.begin(), PIDs.end(), PID), PID);
    return {&found, true};
}

void stop_watching(watch_table& table, watched condition, std::uint16_t PID)
{
    watch* found = watch_of(table, condition, PID);
    if (found == nullptr) {
        return;
    }
    *found = watch{};
    std::vector<std::uint16_t>& PIDs = table.watched_PIDs[static_cast<std::size_t>(condition)];
    // Relies on the ascending order that start_watching keeps.
    PIDs.erase(std::lower_bound(PIDs.begin(), PIDs.end(), PID));
}

} // namespace conditional_access
