// Snapshots of channels as ca_monitor's threads take them, made by mapping test streams with the
// library: for the tests and the benchmark of the metrics.
#pragma once

#include <ca_programs/channel_snapshot.hpp>

#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include "transport_stream.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace channel_snapshots {

// A Unix time in milliseconds for the blocks of a test stream: 2027-01-15T08:00:00Z.
inline constexpr std::int64_t block_time = 1'800'000'000'000;

// The snapshot of channel `name` that has read `bytes`, in one block taken at `time` (Unix ms):
// while reading when `ended` is false (up, its bytes every byte taken), else at its end (down,
// the faults of the whole input's checks counted).
inline std::shared_ptr<ca_programs::channel_snapshot> snapshot_of(const std::string& name,
                                                                  const Bytes& bytes,
                                                                  bool ended = false,
                                                                  std::int64_t time = block_time)
{
    namespace ca = conditional_access;
    static const auto mapper = std::make_unique<ca::stream_mapper>();
    auto snapshot = std::make_shared<ca_programs::channel_snapshot>();
    snapshot->name = name;
    snapshot->up = !ended;
    const auto count = [&](const ca::fault& fault) { ca::count_fault(snapshot->faults, fault); };
    ca::start_map(*mapper);
    mapper->block_time = time;
    ca::map_block(*mapper, bytes, count);
    if (ended) {
        ca::finish_map(*mapper, count);
    }
    snapshot->map = ca::make_stream_map(*mapper);
    if (ended) {
        for (const ca::fault& fault : ca::check_stream_map(snapshot->map)) {
            count(fault);
        }
    } else {
        snapshot->map.bytes = ca::bytes_taken(mapper->framer);
    }
    snapshot->taken_at = static_cast<double>(time) / 1000;
    return snapshot;
}

} // namespace channel_snapshots
