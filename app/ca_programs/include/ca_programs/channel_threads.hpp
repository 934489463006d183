// Reading many channels at once on worker threads, each with channels of its own that no other
// thread touches: the sockets, pipes and terminals waited on together with epoll, many datagrams
// taken at each wake-up, and files read a block at a time between the waits, at full speed, so
// that no channel holds another up.
#pragma once

#include "channel.hpp"
#include "snapshot_board.hpp"

#include <chrono>
#include <cstddef>
#include <span>

namespace ca_programs {

// How often a channel's snapshot is taken while it is read.
inline constexpr std::chrono::seconds snapshot_period{1};

// The least time between two waits of a thread: datagrams that come meanwhile wait in their
// sockets' buffers, so that each wake-up takes many, never one at a time.
inline constexpr std::chrono::milliseconds least_time_between_waits{20};

// Reads the channels of `channels` that are open and not ended, on at most `threads` threads
// (one at least), until each has ended by itself (a file or pipe at its end, --stop-after, a
// failure, the output failed) or a signal has come. A channel that ends by itself is ended in its
// thread, its map printed then; at a signal, those still read are left settled, for the caller to
// end in the order it chooses. The snapshot of the channel at index I is published in slot I of
// `board` once a second while it is read and when it ends in its thread.
void read_channels(std::span<channel* const> channels, std::size_t threads, snapshot_board& board);

} // namespace ca_programs
