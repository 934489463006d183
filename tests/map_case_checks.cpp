// The checks of every case of the map, whichever theme's table it is in: the faults and the map
// from the stream in one block, then the same map however the stream is cut into blocks, and in
// units of 192 and 204 bytes.
#include <conditional_access/packet_format.hpp>
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace map_tests {
namespace {

namespace ca = conditional_access;

TEST_P(StreamMap, MapsTheStreamAndReportsItsFaults)
{
    const Mapped mapped =
        map_of(GetParam().stream, GetParam().stream.size() + 1, ca::packet_format::automatic,
               ca::input_end::complete, GetParam().limits);

    EXPECT_EQ(mapped.faults, GetParam().faults);
    GetParam().check(mapped.map);
}

TEST_P(StreamMap, GivesTheSameMapInBlocksOfAnySize)
{
    const auto mapped_in = [](std::size_t block_size) {
        return map_of(GetParam().stream, block_size, ca::packet_format::automatic,
                      ca::input_end::complete, GetParam().limits);
    };
    const Mapped whole = mapped_in(GetParam().stream.size() + 1);
    for (const std::size_t block_size : {1U, 7U, 188U, 189U, 1000U, 16383U, 16385U}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        EXPECT_EQ(mapped_in(block_size).json, whole.json);
    }
}

// The faults of `bare`, each at the offset of its packet's unit of `unit_size` bytes.
std::vector<std::string> at_units(const std::vector<std::string>& bare, std::size_t unit_size)
{
    std::vector<std::string> faults;
    faults.reserve(bare.size());
    for (const std::string& fault : bare) {
        const std::size_t colon = fault.find(':');
        faults.push_back("byte " +
                         std::to_string(std::stoull(fault.substr(5, colon - 5)) / 188 * unit_size) +
                         fault.substr(colon));
    }
    return faults;
}

// Each packet in a unit of 192 or 204 bytes gives the same map and faults, at the units' offsets.
TEST_P(StreamMap, GivesTheSameMapInUnitsOf192And204)
{
    const Bytes& stream = GetParam().stream;
    if (stream.size() % 188 != 0 || std::any_of(GetParam().faults.begin(), GetParam().faults.end(),
                                                [](const std::string& fault) {
                                                    return fault.find("sync") != std::string::npos;
                                                })) {
        GTEST_SKIP() << "not made of whole packets alone";
    }
    const ca::watch_limits& limits = GetParam().limits;
    const Mapped bare = map_of(stream, stream.size(), ca::packet_format::automatic,
                               ca::input_end::complete, limits);
    for (const auto& [unit_size, format] : {std::pair{192U, ca::packet_format::size_192},
                                            std::pair{204U, ca::packet_format::size_204}}) {
        SCOPED_TRACE(testing::Message() << unit_size << "-byte units");
        const Bytes units = in_units(stream, unit_size);

        // Given the format: some streams are too short to tell it from their first bytes.
        const Mapped mapped = map_of(units, 5000, format, ca::input_end::complete, limits);

        EXPECT_EQ(ca::unit_size(mapped.map.format), unit_size);
        EXPECT_EQ(mapped.faults, at_units(bare.faults, unit_size));
        EXPECT_EQ(mapped.map.PIDs.size(), bare.map.PIDs.size());
        EXPECT_EQ(mapped.map.duration, bare.map.duration);
        EXPECT_EQ(programs_with_PMT(mapped.map), programs_with_PMT(bare.map));
        // The figures in time are those of the 188-byte packets.
        EXPECT_EQ(mapped.map.bitrate, bare.map.bitrate);
        for (const ca::mapped_PID& PID : bare.map.PIDs) {
            const ca::mapped_PID& in_units = *PID_of(mapped.map, PID.PID);
            EXPECT_EQ(in_units.bitrate, PID.bitrate);
            EXPECT_EQ(in_units.PCR_interval, PID.PCR_interval);
            EXPECT_EQ(in_units.section_interval, PID.section_interval);
            EXPECT_EQ(in_units.crypto_period, PID.crypto_period);
        }
    }
}

} // namespace
} // namespace map_tests
