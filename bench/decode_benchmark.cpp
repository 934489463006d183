// Time to decode a conditional access section with the dump written to /dev/null, and to read
// it into records without printing, per section and per descriptor step.
#include "embedded_section.hpp"
#include <conditional_access/ca_section.hpp>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace ca = conditional_access;

std::vector<std::uint8_t> embedded()
{
    return {embedded_section.begin(), embedded_section.end()};
}

// section_length 1021, the longest a conditional access section may be: 1012 bytes of
// descriptor area, so 168 whole steps and 4 bytes over, then CRC_32.
std::vector<std::uint8_t> longest_section()
{
    std::vector<std::uint8_t> bytes{0x01, 0xB3, 0xFD, 0xFF, 0xFF, 0xCB, 0x00, 0x00};
    for (int step = 0; step < 168; ++step) {
        bytes.insert(bytes.end(), {0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00});
    }
    bytes.resize(3 + 1021, 0x00);
    return bytes;
}

void report_time_per_step(benchmark::State& state, std::size_t descriptor_steps)
{
    state.counters["time_per_descriptor_step"] = benchmark::Counter(
        static_cast<double>(descriptor_steps),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void decode_to_dev_null(benchmark::State& state, const std::vector<std::uint8_t>& section,
                        std::size_t descriptor_steps)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> dev_null{std::fopen("/dev/null", "w"),
                                                                      &std::fclose};
    if (!dev_null) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        ca::CA_section record{};
        ca::decode_ca_section(record, section.data(), dev_null.get());
        benchmark::DoNotOptimize(record);
    }
    report_time_per_step(state, descriptor_steps);
}

void read_without_printing(benchmark::State& state, const std::vector<std::uint8_t>& section,
                           std::size_t descriptor_steps)
{
    // The loop variable only counts iterations; nothing reads it.
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores)
        std::optional<ca::CA_section> header = ca::read_ca_section(section);
        benchmark::DoNotOptimize(header);
        bool walked = ca::for_each_ca_descriptor(
            section, [](ca::CA_descriptor descriptor) { benchmark::DoNotOptimize(descriptor); });
        benchmark::DoNotOptimize(walked);
    }
    report_time_per_step(state, descriptor_steps);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(section.size()));
}

BENCHMARK_CAPTURE(decode_to_dev_null, embedded_section, embedded(), 2);
BENCHMARK_CAPTURE(decode_to_dev_null, longest_section, longest_section(), 168);
BENCHMARK_CAPTURE(read_without_printing, embedded_section, embedded(), 2);
BENCHMARK_CAPTURE(read_without_printing, longest_section, longest_section(), 168);

} // namespace
