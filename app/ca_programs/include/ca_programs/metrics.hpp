// The metrics of ca_monitor, made from its channels' snapshots alone: the families of its metrics
// table as the Prometheus client library's records, which its text format writes.
#pragma once

#include "channel_snapshot.hpp"

#include <prometheus/metric_family.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ca_programs {

// The families of the metrics of `channels` (in the order of the operands; a null one is
// skipped) and ca_monitor_build_info of `version`: every family of the table (docs/monitoring.md),
// each with its help and type, in the table's order, its series channel by channel. Labels write
// a PID and a CA_system_ID as 0x0100, a stream_type as 0x1b, a program_number in decimal.
[[nodiscard]] std::vector<prometheus::MetricFamily>
metric_families(std::span<const std::shared_ptr<const channel_snapshot>> channels,
                std::string_view version);

} // namespace ca_programs
