// The watches of the PIDs, kept in PID order.
#include <conditional_access/watched_conditions.hpp>

namespace conditional_access {

std::pair<watch*, bool> start_watching(watch_table& table, watched condition, std::uint16_t PID,
                                       std::uint64_t time)
{
    if (table.slot_of[PID] == 0) {
        // A PID watched for the first time: its place among the others, whose slots move on.
        const auto at = std::lower_bound(
            table.PIDs.begin(), table.PIDs.end(), PID,
            [](const PID_watches& known, std::uint16_t wanted) { return known.PID < wanted; });
        table.PIDs.insert(at, PID_watches{.PID = PID, .of = {}});
        for (std::size_t index = 0; index < table.PIDs.size(); ++index) {
            table.slot_of[table.PIDs[index].PID] = static_cast<std::uint16_t>(index + 1);
        }
    }
    watch& found = table.PIDs[table.slot_of[PID] - 1U].of[static_cast<std::size_t>(condition)];
    if (found.watched) {
        return {&found, false};
    }
    found = watch{.watched = true, .reported = false, .queued = false, .since = time, .packets = 0};
    begin_gap(table, condition, PID, found, time);
    return {&found, true};
}

} // namespace conditional_access
