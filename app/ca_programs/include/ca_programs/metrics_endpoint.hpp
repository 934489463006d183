// The HTTP endpoint of ca_monitor's metrics: GET /metrics in the Prometheus text format, served on
// threads of the client library's own server, each scrape made from the channels' latest
// snapshots. This part alone reaches the HTTP server; it knows nothing of the channels' sockets.
#pragma once

#include "channel_snapshot.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ca_programs {

// Where the endpoint listens: --listen=[ADDRESS]:PORT.
struct listen_address {
    std::string address; // a numeric IPv4 or IPv6 address, without brackets; empty for every one
    bool IPv6 = false;
    std::uint16_t port = 0; // 1-65535 from the command line; 0 takes a free one
};

// Reads the value of --listen: ADDRESS:PORT with a numeric IPv4 ADDRESS, [ADDRESS]:PORT with an
// IPv6 one, or :PORT for every address, PORT 1 to 65535. Nothing when it is not of that form;
// `why` then says what is wrong, without the value.
std::optional<listen_address> read_listen_address(std::string_view text, std::string& why);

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
