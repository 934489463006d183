// The HTTP endpoint of ca_monitor's metrics: GET /metrics in the Prometheus text format, served on
// threads of the client library's own server, each scrape made from the channels' latest
// snapshots. This part alone reaches the HTTP server; it knows nothing of the channels' sockets.
#pragma once

#include "channel_snapshot.hpp"
#include "network_operand.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ca_programs {

// The latest snapshot of every channel, in the order of the operands. Called by each scrape on a
// thread of the endpoint, by two at once at most: it must be safe to call from any thread, and
// must not wait for the thread that stops the endpoint.
using snapshot_source = std::function<std::vector<std::shared_ptr<const channel_snapshot>>()>;

// A serving endpoint. Destroying it (reset) stops it: no new connection is taken, a scrape in
// progress ends first, and the snapshot source is not called once that returned.
struct metrics_server;
struct metrics_server_stop {
    void operator()(metrics_server* server) const;
};
using metrics_endpoint = std::unique_ptr<metrics_server, metrics_server_stop>;

// Starts serving GET /metrics on `where`, each scrape the families of metric_families
// (metrics.hpp) of what `source` gives, ca_monitor_build_info of `version`, beside the library's
// own families; any other path is 404. The process's disposition of SIGPIPE is left as it was.
// Null when it cannot listen (the address taken, an address of no interface, IPv6 with an HTTP
// server built without it); `why` then says why, in the HTTP server's words where it has some.
metrics_endpoint start_metrics_endpoint(const listen_address& where, snapshot_source source,
                                        std::string_view version, std::string& why);

// The port `endpoint` listens on: the one asked, or the one taken for 0.
std::uint16_t listening_port(const metrics_server& endpoint);

} // namespace ca_programs
