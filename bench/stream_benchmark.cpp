// Throughput of the stream layer: CRC_32 over 1 MiB; the whole scan (framing, gathering of PID
// 0x0001, checks) over a 64 MiB stream of the scan kind held in memory, in units of 188, 192 and
// 204 bytes; and the whole map (framing, the census of every PID, gathering of the PAT, CAT and
// PMTs, the map record) over 64 MiB of the map kind.
#include "synthetic_stream.hpp"
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/crc_32.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

namespace ca = conditional_access;

void crc_32_of_1_MiB(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes(1 << 20);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytes[at] = static_cast<std::uint8_t>(at * 7);
    }
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        benchmark::DoNotOptimize(ca::crc_32(bytes));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

constexpr std::size_t stream_size = std::size_t{64} << 20U;
// The blocks ca_section_scan and ca_stream_map read.
constexpr std::size_t block_size = std::size_t{512} * 1024;

// Calls `take` with each block of `stream` in turn.
template <typename Take>
void in_blocks(std::span<const std::uint8_t> stream, Take&& take)
{
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        take(stream.subspan(at, std::min(block_size, stream.size() - at)));
    }
}

void scan_64_MiB_in_memory(benchmark::State& state, std::size_t unit_size)
{
    const std::vector<std::uint8_t> stream =
        synthetic::whole_stream(synthetic::stream_kind::scan, unit_size, stream_size);
    const auto scanner = std::make_unique<ca::ca_section_scanner>();
    std::size_t sections = 0;
    std::size_t faults = 0;
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        ca::start_scan(*scanner);
        const auto on_section = [&sections](std::span<const std::uint8_t>, std::uint64_t) {
            ++sections;
        };
        const auto on_fault = [&faults](const ca::fault&) { ++faults; };
        in_blocks(stream, [&](std::span<const std::uint8_t> block) {
            ca::scan_block(*scanner, block, on_section, on_fault);
        });
        ca::finish_scan(*scanner, on_section, on_fault);
    }
    if (faults != 0 || static_cast<benchmark::IterationCount>(sections) != state.iterations()) {
        state.SkipWithError("the stream should give one section a scan and no fault");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void map_64_MiB_in_memory(benchmark::State& state)
{
    const std::vector<std::uint8_t> stream =
        synthetic::whole_stream(synthetic::stream_kind::map, 188, stream_size);
    const auto mapper = std::make_unique<ca::stream_mapper>();
    std::size_t faults = 0;
    std::size_t programs = 0;
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        ca::start_map(*mapper);
        const auto on_fault = [&faults](const ca::fault&) { ++faults; };
        in_blocks(stream, [&](std::span<const std::uint8_t> block) {
            ca::map_block(*mapper, block, on_fault);
        });
        ca::finish_map(*mapper, on_fault);
        const ca::stream_map map = ca::make_stream_map(*mapper);
        faults += ca::check_stream_map(map).size();
        programs += map.programs.size();
    }
    if (faults != 0 ||
        static_cast<benchmark::IterationCount>(programs) != 10 * state.iterations()) {
        state.SkipWithError("the stream should map 10 programs and no fault");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(crc_32_of_1_MiB);
BENCHMARK_CAPTURE(scan_64_MiB_in_memory, 188, 188)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_64_MiB_in_memory, 192, 192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan_64_MiB_in_memory, 204, 204)->Unit(benchmark::kMillisecond);
BENCHMARK(map_64_MiB_in_memory)->Unit(benchmark::kMillisecond);

} // namespace
