// Throughput of the stream layer: CRC_32 over 1 MiB, and the whole scan (framing, gathering of
// PID 0x0001, checks) over a 64 MiB stream held in memory.
#include "synthetic_stream.hpp"
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/crc_32.hpp>

#include <benchmark/benchmark.h>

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

// 64 MiB as 256 KiB blocks, as ca_section_scan reads a pipe.
void scan_64_MiB_in_memory(benchmark::State& state)
{
    constexpr std::size_t packets = (std::size_t{64} << 20U) / 188;
    const std::vector<std::uint8_t> stream = synthetic_stream(0, packets);
    const auto scanner = std::make_unique<ca::ca_section_scanner>();
    constexpr std::size_t block_size = std::size_t{256} * 1024;
    std::size_t sections = 0;
    std::size_t faults = 0;
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        ca::start_scan(*scanner);
        const auto on_section = [&sections](std::span<const std::uint8_t>, std::uint64_t) {
            ++sections;
        };
        const auto on_fault = [&faults](const ca::fault&) { ++faults; };
        for (std::size_t at = 0; at < stream.size(); at += block_size) {
            ca::scan_block(*scanner,
                           std::span{stream}.subspan(at, std::min(block_size, stream.size() - at)),
                           on_section, on_fault);
        }
        ca::finish_scan(*scanner, on_section, on_fault);
    }
    if (faults != 0 || static_cast<benchmark::IterationCount>(sections) != state.iterations()) {
        state.SkipWithError("the stream should give one section a scan and no fault");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(crc_32_of_1_MiB);
BENCHMARK(scan_64_MiB_in_memory)->Unit(benchmark::kMillisecond);

} // namespace
