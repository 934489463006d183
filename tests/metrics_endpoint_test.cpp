// The endpoint of ca_monitor's metrics, scraped over loopback HTTP as Prometheus scrapes it: the
// value of --listen, a scrape that is the families of the snapshots given, promtool's check of
// it, other paths, failures to listen, and stopping while a scrape is served.
#include <ca_programs/metrics.hpp>
#include <ca_programs/metrics_endpoint.hpp>

#include "channel_snapshots.hpp"
#include "example_streams.hpp"
#include "http_get.hpp"
#include "network_test_support.hpp"
#include "scratch_folder.hpp"

#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

using ca_programs::channel_snapshot;
using ca_programs::listen_address;
using channel_snapshots::snapshot_of;
using Snapshots = std::vector<std::shared_ptr<const channel_snapshot>>;
using namespace std::chrono_literals;

TEST(ListenAddress, ReadsAddressAndPort)
{
    struct Case {
        const char* text;
        std::optional<listen_address> read; // or nothing, with `why`
        const char* why;
    };
    const std::vector<Case> cases{
        {"127.0.0.1:9100", listen_address{"127.0.0.1", false, 9100}, ""},
        {"0.0.0.0:65535", listen_address{"0.0.0.0", false, 65535}, ""},
        {"[::1]:9100", listen_address{"::1", true, 9100}, ""},
        {"[0:0::1]:1", listen_address{"::1", true, 1}, ""},
        {":9100", listen_address{"", false, 9100}, ""},
        {"9100", std::nullopt, "no :PORT after the address"},
        {"", std::nullopt, "no :PORT after the address"},
        {"127.0.0.1:", std::nullopt, "port '' is not a number from 1 to 65535"},
        {"127.0.0.1:0", std::nullopt, "port '0' is not a number from 1 to 65535"},
        {"127.0.0.1:65536", std::nullopt, "port '65536' is not a number from 1 to 65535"},
        {"localhost:9100", std::nullopt, "'localhost' is a host name; give an address"},
        {"::1:9100", std::nullopt, "an IPv6 address goes in brackets, as [::1]"},
        {"[::1]9100", std::nullopt, "no :PORT after the address"},
        {"[::x]:9100", std::nullopt, "'::x' is not an IPv6 address"},
        {"239.1.1.1:9100", std::nullopt, "a multicast address cannot be listened on"},
        {"[ff02::1]:9100", std::nullopt, "a multicast address cannot be listened on"},
        {"127.0.0.1:9100?interface=lo", std::nullopt, "give [ADDRESS]:PORT alone"},
        {"10.0.0.1@127.0.0.1:9100", std::nullopt, "give [ADDRESS]:PORT alone"},
    };
    for (const Case& c : cases) {
        std::string why;
        const std::optional<listen_address> read = ca_programs::read_listen_address(c.text, why);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.text << ": " << why;
        if (read) {
            EXPECT_EQ(read->address, c.read->address) << c.text;
            EXPECT_EQ(read->IPv6, c.read->IPv6) << c.text;
            EXPECT_EQ(read->port, c.read->port) << c.text;
        } else {
            EXPECT_EQ(why, c.why) << c.text;
        }
    }
}

// A scrape's channels: the example stream, while it is read and at its end.
Snapshots two_channels()
{
    return {snapshot_of("live", example_streams::two_programs()),
            snapshot_of("ended", example_streams::two_programs(), true)};
}

// An endpoint on a free port of `address` serving `channels`.
ca_programs::metrics_endpoint serve(const Snapshots& channels,
                                    const std::string& address = "127.0.0.1")
{
    std::string why;
    ca_programs::metrics_endpoint endpoint = ca_programs::start_metrics_endpoint(
        {address, address.find(':') != std::string::npos, 0}, [channels] { return channels; },
        "1.2.0", why);
    if (endpoint == nullptr) {
        throw std::runtime_error{"cannot serve on " + address + ": " + why};
    }
    return endpoint;
}

// The scrape is the text format of the snapshots' families, beside the library's own.
TEST(MetricsEndpoint, ServesTheFamiliesOfTheSnapshots)
{
    const Snapshots channels = two_channels();
    const ca_programs::metrics_endpoint endpoint = serve(channels);
    const std::uint16_t port = ca_programs::listening_port(*endpoint);
    ASSERT_NE(port, 0);
    const http_test::Response response = http_test::get("127.0.0.1", port, "/metrics");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(http_test::header_value(response, "Content-Type").starts_with("text/plain"))
        << response.headers;
    const std::string families =
        prometheus::TextSerializer{}.Serialize(ca_programs::metric_families(channels, "1.2.0"));
    EXPECT_NE(response.body.find(families), std::string::npos) << response.body;
}

// The whole scrape, the library's families included, is what Prometheus accepts without a
// complaint.
TEST(MetricsEndpoint, ScrapePassesPromtool)
{
    // NOLINTNEXTLINE(cert-env33-c): whether promtool is installed, as a shell finds it
    if (std::system("command -v promtool >/dev/null") != 0) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    const ca_programs::metrics_endpoint endpoint = serve(two_channels());
    const http_test::Response response =
        http_test::get("127.0.0.1", ca_programs::listening_port(*endpoint), "/metrics");
    ASSERT_EQ(response.status, 200);
    const Scratch_folder folder;
    const std::string scrape =
        folder.file("scrape.txt", {response.body.begin(), response.body.end()});
    const std::string command = "promtool check metrics < " + scrape + " 2>&1";
    // NOLINTNEXTLINE(cert-env33-c): promtool reads the scrape on its standard input
    FILE* const promtool = popen(command.c_str(), "r");
    ASSERT_NE(promtool, nullptr);
    std::string said;
    for (int c = std::fgetc(promtool); c != EOF; c = std::fgetc(promtool)) {
        said.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(pclose(promtool), 0) << said;
    EXPECT_EQ(said, "");
}

TEST(MetricsEndpoint, AnswersOtherPathsWith404)
{
    const ca_programs::metrics_endpoint endpoint = serve(two_channels());
    const std::uint16_t port = ca_programs::listening_port(*endpoint);
    struct Case {
        const char* path;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"/metrics", 200},
                                           {"/metrics?name[]=ca_channel_up", 200},
                                           {"/", 404},
                                           {"/metricsx", 404},
                                           {"/metrics/", 404},
                                           {"/metrics/x", 404},
                                           {"/favicon.ico", 404}}) {
        EXPECT_EQ(http_test::get("127.0.0.1", port, c.path).status, c.status) << c.path;
    }
}

// Where IPv6 can be served, [::1] is; where the HTTP server was built without it, starting says
// so.
TEST(MetricsEndpoint, ServesIPv6OrSaysItCannot)
{
    std::string why;
    const ca_programs::metrics_endpoint endpoint = ca_programs::start_metrics_endpoint(
        {"::1", true, 0}, [] { return Snapshots{}; }, "1.2.0", why);
    if (endpoint == nullptr) {
        EXPECT_EQ(why, "the HTTP server (civetweb) was built without IPv6");
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(http_test::get("::1", ca_programs::listening_port(*endpoint), "/metrics").status,
              200);
}

TEST(MetricsEndpoint, SaysWhyItCannotListen)
{
    const auto refused = [](const listen_address& where) {
        std::string why;
        const ca_programs::metrics_endpoint endpoint = ca_programs::start_metrics_endpoint(
            where, [] { return Snapshots{}; }, "1.2.0", why);
        EXPECT_EQ(endpoint, nullptr) << where.address;
        return why;
    };
    const network_test::Taken_port taken{SOCK_STREAM};
    EXPECT_EQ(refused({"127.0.0.1", false, taken.port()}),
              "cannot bind to 127.0.0.1:" + std::to_string(taken.port()) +
                  ": 98 (Address already in use)");
    // An address of the documentation's, on no interface.
    EXPECT_EQ(refused({"203.0.113.1", false, 9100}),
              "cannot bind to 203.0.113.1:9100: 99 (Cannot assign requested address)");
}

// Stopping waits for the scrape being served, which ends whole; the source is not called after.
TEST(MetricsEndpoint, StopsWhileAScrapeIsServed)
{
    const Snapshots channels = two_channels();
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    std::promise<void> scraping;
    std::string why;
    ca_programs::metrics_endpoint endpoint = ca_programs::start_metrics_endpoint(
        {"127.0.0.1", false, 0},
        [&] {
            EXPECT_FALSE(stopped.load()) << "a snapshot asked for after the endpoint stopped";
            if (calls++ == 0) {
                scraping.set_value();
                std::this_thread::sleep_for(300ms);
            }
            return Snapshots{channels}; // a copy for each scrape
        },
        "1.2.0", why);
    ASSERT_NE(endpoint, nullptr) << why;
    const std::uint16_t port = ca_programs::listening_port(*endpoint);
    std::future<http_test::Response> scrape = std::async(
        std::launch::async, [port] { return http_test::get("127.0.0.1", port, "/metrics"); });
    scraping.get_future().wait();
    endpoint.reset();
    stopped = true;
    const http_test::Response response = scrape.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("ca_monitor_build_info"), std::string::npos);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THROW(http_test::get("127.0.0.1", port, "/metrics"), std::runtime_error);
}

// The server sends without SIGPIPE: the process keeps its disposition of the signal (here the
// default, which ends it), and lives on when a client leaves in the middle of a long scrape.
TEST(MetricsEndpoint, KeepsSIGPIPEAndOutlivesAClientThatLeaves)
{
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    const std::shared_ptr<const channel_snapshot> one =
        snapshot_of("", example_streams::two_programs());
    Snapshots channels;
    for (int channel = 0; channel < 500; ++channel) {
        auto copy = std::make_shared<channel_snapshot>(*one);
        copy->name = "channel_" + std::to_string(channel);
        channels.push_back(std::move(copy));
    }
    const ca_programs::metrics_endpoint endpoint = serve(channels);
    struct sigaction after {};
    sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    const std::uint16_t port = ca_programs::listening_port(*endpoint);
    for (int client = 0; client < 3; ++client) {
        http_test::Connection connection{"127.0.0.1", port};
        connection.send_all("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(connection.receive(100).size(), 100U);
        connection.reset();
    }
    const http_test::Response response = http_test::get("127.0.0.1", port, "/metrics");
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find(R"(ca_channel_up{channel="channel_499"} 1)"), std::string::npos);
}

} // namespace
