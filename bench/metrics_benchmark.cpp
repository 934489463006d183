// The time of a scrape of ca_monitor's metrics with many channels, each the snapshot of the map
// of examples/two_programs.ts (16 PIDs, two programs, three CA systems): the families made from
// the snapshots, their text, and a whole scrape over loopback HTTP, plain and with gzip as
// Prometheus asks for it.
#include <ca_programs/metrics.hpp>
#include <ca_programs/metrics_endpoint.hpp>

#include "channel_snapshots.hpp"
#include "example_streams.hpp"
#include "http_get.hpp"

#include <prometheus/text_serializer.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using ca_programs::channel_snapshot;
using Snapshots = std::vector<std::shared_ptr<const channel_snapshot>>;

Snapshots channels(std::int64_t count)
{
    const std::shared_ptr<const channel_snapshot> one =
        channel_snapshots::snapshot_of("", example_streams::two_programs());
    Snapshots all;
    for (std::int64_t channel = 0; channel < count; ++channel) {
        auto copy = std::make_shared<channel_snapshot>(*one);
        copy->name = "channel_" + std::to_string(channel);
        all.push_back(std::move(copy));
    }
    return all;
}

void families(benchmark::State& state)
{
    const Snapshots all = channels(state.range(0));
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        benchmark::DoNotOptimize(ca_programs::metric_families(all, "1.2.0"));
    }
}

void text(benchmark::State& state)
{
    const Snapshots all = channels(state.range(0));
    std::size_t size = 0;
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        size = prometheus::TextSerializer{}
                   .Serialize(ca_programs::metric_families(all, "1.2.0"))
                   .size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = static_cast<double>(size);
}

void scrape(benchmark::State& state, const std::string& header_lines)
{
    const Snapshots all = channels(state.range(0));
    std::string why;
    const ca_programs::metrics_endpoint endpoint = ca_programs::start_metrics_endpoint(
        {"127.0.0.1", false, 0}, [&all] { return Snapshots{all}; }, "1.2.0", why);
    if (endpoint == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::uint16_t port = ca_programs::listening_port(*endpoint);
    std::size_t size = 0;
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        size = http_test::get("127.0.0.1", port, "/metrics", header_lines).body.size();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

BENCHMARK(families)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(text)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);
// A scrape's work is on the server's threads: its time is the wall clock's.
BENCHMARK_CAPTURE(scrape, plain, "")
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(scrape, gzip, "Accept-Encoding: gzip\r\n")
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
