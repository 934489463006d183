// Where the threads that read channels publish their snapshots and a scrape takes them: one slot
// per channel, each under a mutex of its own, which a channel's thread takes at most once a second
// and a scrape only for a pointer's copy, so that neither holds the other up.
#pragma once

#include "channel_snapshot.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ca_programs {

class snapshot_board {
  public:
    // A board of `channels` slots, each empty.
    explicit snapshot_board(std::size_t channels);

    // Puts `snapshot` in the slot of the channel `channel` (below the board's size), in place of
    // the one before, which lives on while a copy of it is held.
    void publish(std::size_t channel, std::shared_ptr<const channel_snapshot> snapshot);

    // A copy of every slot's pointer, in the order of the channels: null for a slot still empty.
    [[nodiscard]] std::vector<std::shared_ptr<const channel_snapshot>> latest() const;

    [[nodiscard]] std::size_t size() const
    {
        return slots_.size();
    }

  private:
    struct slot {
        mutable std::mutex mutex;
        std::shared_ptr<const channel_snapshot> snapshot;
    };
    std::vector<slot> slots_;
};

} // namespace ca_programs
