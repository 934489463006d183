// The endpoint of the metrics on prometheus-cpp's exposer and its civetweb server. The library
// throws; its exceptions stop here, each failure given as a value with its words.
#include "ca_programs/metrics_endpoint.hpp"

#include "ca_programs/metrics.hpp"
#include "ca_programs/network_operand.hpp"

#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ca_programs {

namespace {

// Each scrape's families, from the snapshots of that moment.
class snapshot_collectable final : public prometheus::Collectable {
  public:
    snapshot_collectable(snapshot_source source, std::string_view version)
        : source_(std::move(source)), version_(version)
    {
    }

    [[nodiscard]] std::vector<prometheus::MetricFamily> Collect() const override
    {
        // An exception would end the server's thread, and with it the program: out of memory,
        // the scrape has only the library's own families.
        try {
            const std::vector<std::shared_ptr<const channel_snapshot>> channels = source_();
            return metric_families(channels, version_);
        } catch (const std::exception&) {
            return {};
        }
    }

  private:
    snapshot_source source_;
    std::string version_;
};

// The endpoints being stopped. The exposer removes its handler of /metrics before its server
// stops taking requests: one that comes meanwhile is told the endpoint is going, not 404.
std::atomic<int>& endpoints_stopping()
{
    static std::atomic<int> stopping{0};
    return stopping;
}

// Only /metrics itself: civetweb hands a handler every path that starts with its own.
int refuse_other_paths(mg_connection* connection)
{
    const mg_request_info* request = mg_get_request_info(connection);
    if (request->local_uri != nullptr && std::strcmp(request->local_uri, "/metrics") == 0) {
        if (endpoints_stopping().load() > 0) {
            mg_send_http_error(connection, 503, "%s", "Service Unavailable");
            return 503;
        }
        return 0;
    }
    mg_send_http_error(connection, 404, "%s", "Not Found");
    return 404;
}

// The server's threads: its master thread, which takes connections, and its workers.
constexpr int worker_threads = 2;
constexpr int server_threads = 1 + worker_threads;

// What the server's callbacks tell the thread that starts it: civetweb's words of why it could
// not start, and how many of its threads have started. Once it serves, what civetweb says is
// dropped, so that nothing reaches the program's output.
struct server_start {
    std::mutex mutex;
    std::condition_variable thread_started;
    int threads = 0;
    std::string* words = nullptr;
};

server_start& start_state()
{
    static server_start state;
    return state;
}

int take_log_message(const mg_connection* /*connection*/, const char* message)
{
    server_start& start = start_state();
    const std::lock_guard lock{start.mutex};
    if (start.words != nullptr && start.words->empty()) {
        *start.words = message;
    }
    return 1;
}

// Each thread of the server ignores SIGPIPE for the whole process as it starts, then calls this.
void* count_thread_start(const mg_context* /*context*/, int thread_type)
{
    if (thread_type == 0 || thread_type == 1) {
        server_start& start = start_state();
        const std::lock_guard lock{start.mutex};
        ++start.threads;
        start.thread_started.notify_all();
    }
    return nullptr;
}

// civetweb's listening_ports: ADDRESS:PORT, [ADDRESS]:PORT, or +PORT for both families.
std::string civetweb_port(const listen_address& where)
{
    if (!where.address.empty()) {
        return listen_text(where);
    }
    std::string every{"+"};
    every += std::to_string(where.port);
    return every;
}

// An address of this host on which the server takes connections.
std::string own_address(const listen_address& where)
{
    if (where.address.empty() || where.address == "0.0.0.0") {
        return "127.0.0.1";
    }
    return where.address == "::" ? "::1" : where.address;
}

// Opens a connection to `address`:`port` and closes it at once.
void knock(const std::string& address, std::uint16_t port)
{
    sockaddr_storage peer{};
    socklen_t size = 0;
    sockaddr_in IPv4{};
    IPv4.sin_family = AF_INET;
    IPv4.sin_port = htons(port);
    sockaddr_in6 IPv6{};
    IPv6.sin6_family = AF_INET6;
    IPv6.sin6_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &IPv4.sin_addr) == 1) {
        std::memcpy(&peer, &IPv4, sizeof IPv4);
        size = sizeof IPv4;
    } else if (inet_pton(AF_INET6, address.c_str(), &IPv6.sin6_addr) == 1) {
        std::memcpy(&peer, &IPv6, sizeof IPv6);
        size = sizeof IPv6;
    } else {
        return;
    }
    const int knocking = socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (knocking >= 0) {
        // The attempt alone ends the server's wait, whether it connects or not.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        static_cast<void>(connect(knocking, reinterpret_cast<const sockaddr*>(&peer), size));
        close(knocking);
    }
}

} // namespace

// The collectable outlives the exposer, which serves from it until its destructor has stopped
// every thread of the server.
struct metrics_server {
    std::shared_ptr<snapshot_collectable> collectable;
    std::unique_ptr<prometheus::Exposer> exposer;
    std::string address; // of this host, where the server takes connections
    std::uint16_t port = 0;
};

void metrics_server_stop::operator()(metrics_server* server) const
{
    // civetweb's master thread sees that it is to stop only when its wait for a connection ends,
    // by itself after 2 s: a connection, made again and again until the server has stopped, ends
    // that wait at once.
    std::atomic<bool> stopped{false};
    std::optional<std::thread> knocker;
    try {
        knocker.emplace([&stopped, server] {
            while (!stopped.load()) {
                knock(server->address, server->port);
                std::this_thread::sleep_for(std::chrono::milliseconds{10});
            }
        });
    } catch (const std::system_error&) {
        // Without a thread, the server stops all the same, only later.
    }
    ++endpoints_stopping();
    server->exposer.reset();
    --endpoints_stopping();
    stopped = true;
    if (knocker) {
        knocker->join();
    }
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the unique_ptr's deleter
    delete server;
}

metrics_endpoint start_metrics_endpoint(const listen_address& where, snapshot_source source,
                                        std::string_view version, std::string& why)
{
    if (where.IPv6 && mg_check_feature(MG_FEATURES_IPV6) == 0) {
        why = "the HTTP server (civetweb) was built without IPv6";
        return nullptr;
    }
    static const CivetCallbacks callbacks = [] {
        CivetCallbacks made;
        made.begin_request = refuse_other_paths;
        made.log_message = take_log_message;
        made.init_thread = count_thread_start;
        return made;
    }();
    // One start at a time, as the callbacks speak to the one in progress.
    static std::mutex one_start;
    const std::lock_guard starting{one_start};
    server_start& start = start_state();
    std::string words;
    {
        const std::lock_guard lock{start.mutex};
        start.threads = 0;
        start.words = &words;
    }
    struct sigaction pipe_disposition {};
    sigaction(SIGPIPE, nullptr, &pipe_disposition);
    metrics_endpoint endpoint;
    try {
        auto server = std::make_unique<metrics_server>();
        server->collectable = std::make_shared<snapshot_collectable>(std::move(source), version);
        server->exposer = std::make_unique<prometheus::Exposer>(
            std::vector<std::string>{"listening_ports", civetweb_port(where), "num_threads",
                                     std::to_string(worker_threads), "request_timeout_ms", "10000"},
            &callbacks);
        server->exposer->RegisterCollectable(server->collectable);
        server->address = own_address(where);
        const std::vector<int> ports = server->exposer->GetListeningPorts();
        server->port = ports.empty() ? where.port : static_cast<std::uint16_t>(ports.front());
        endpoint.reset(server.release());
    } catch (const std::exception& failure) {
        const std::lock_guard lock{start.mutex};
        why = words.empty() ? failure.what() : words;
    }
    // civetweb ignores SIGPIPE for the whole process, though it sends without the signal: once
    // its threads have started, the program's own output has the disposition it had back.
    std::unique_lock lock{start.mutex};
    if (endpoint != nullptr) {
        start.thread_started.wait_for(lock, std::chrono::seconds{5},
                                      [&start] { return start.threads >= server_threads; });
    }
    start.words = nullptr;
    lock.unlock();
    sigaction(SIGPIPE, &pipe_disposition, nullptr);
    return endpoint;
}

std::uint16_t listening_port(const metrics_server& endpoint)
{
    return endpoint.port;
}

} // namespace ca_programs
