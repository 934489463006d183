#include <ca_programs/snapshot_board.hpp>

#include <utility>

namespace ca_programs {

snapshot_board::snapshot_board(std::size_t channels) : slots_(channels) {}

void snapshot_board::publish(std::size_t channel, std::shared_ptr<const channel_snapshot> snapshot)
{
    slot& published = slots_.at(channel);
    {
        const std::lock_guard lock{published.mutex};
        published.snapshot.swap(snapshot);
    }
    // The snapshot before is let go here, outside the lock: its last holder frees it.
}

std::vector<std::shared_ptr<const channel_snapshot>> snapshot_board::latest() const
{
    std::vector<std::shared_ptr<const channel_snapshot>> copies;
    copies.reserve(slots_.size());
    for (const slot& each : slots_) {
        const std::lock_guard lock{each.mutex};
        copies.push_back(each.snapshot);
    }
    return copies;
}

} // namespace ca_programs
