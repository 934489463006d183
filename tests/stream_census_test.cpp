// The census of a stream's packets as the mapper keeps it: counts exact whichever packets its
// keys let by, parity changes on each side of clear, reserved and damaged packets, and counts that
// outgrow 32 bits.
#include <conditional_access/stream_census.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

namespace ca = conditional_access;
using map_streams::video;

// One packet of the video PID: its transport_scrambling_control, or a damaged one.
struct Sent {
    std::uint8_t transport_scrambling_control;
    bool transport_error_indicator = false;
};

std::unique_ptr<ca::stream_mapper> mapped(std::span<const Sent> packets)
{
    auto mapper = std::make_unique<ca::stream_mapper>();
    ca::start_map(*mapper, ca::packet_format::size_188);
    std::uint8_t counter = 0;
    for (const Sent& sent : packets) {
        const Bytes packet =
            packet_bytes({.PID = video,
                          .continuity_counter = counter++,
                          .transport_error_indicator = sent.transport_error_indicator,
                          .transport_scrambling_control = sent.transport_scrambling_control,
                          .payload = Bytes(184, 0x5A)});
        ca::map_block(*mapper, packet, [](const ca::fault&) {});
    }
    ca::finish_map(*mapper, [](const ca::fault&) {});
    return mapper;
}

struct Parity_case {
    const char* name;
    std::vector<Sent> packets;
    std::uint64_t changes;
    std::optional<std::size_t> last_change; // the packet's index
};

TEST(StreamCensus, CountsEveryPacketAndEachParityChange)
{
    constexpr Sent clear{0b00};
    constexpr Sent reserved{0b01};
    constexpr Sent even{0b10};
    constexpr Sent odd{0b11};
    const std::vector<Parity_case> cases{
        {"the first scrambled packet is no change", {odd, odd}, 0, std::nullopt},
        {"even to odd", {even, even, even, odd, odd}, 1, 3},
        {"back and forth", {even, odd, odd, even, even, odd, odd, odd}, 3, 5},
        {"clear and reserved packets between change nothing",
         {even, clear, clear, even, reserved, even, clear, odd, clear, odd},
         1,
         7},
        {"damaged packets change nothing",
         {even, {0b11, true}, even, {0b11, true}, {0b00, true}},
         0,
         std::nullopt},
        {"a damaged packet's control is not the last", {even, odd, {0b10, true}, odd, even}, 2, 4},
    };
    for (const Parity_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<ca::stream_mapper> mapper = mapped(c.packets);
        const ca::PID_record* record = ca::record_of(mapper->census, video);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->parity_changes, c.changes);
        if (c.last_change) {
            EXPECT_EQ(record->last_parity_change, *c.last_change * ca::transport_packet_size);
        }
        std::array<std::uint64_t, 4> sent{};
        std::uint64_t damaged = 0;
        for (const Sent& packet : c.packets) {
            ++(packet.transport_error_indicator ? damaged
                                                : sent[packet.transport_scrambling_control]);
        }
        const ca::PID_census counts = ca::census_of(mapper->census, video);
        EXPECT_EQ(counts.scrambling_control, sent);
        EXPECT_EQ(counts.transport_errors, damaged);
    }
}

// A key counts in 32 bits; the census must still give a count past 2^32, however long the input.
// Each round stands for 2^31 - 5 packets of the video PID counted by its key, then maps 10 more.
TEST(StreamCensus, CountsPastTwoToThe32)
{
    const auto mapper = std::make_unique<ca::stream_mapper>();
    ca::start_map(*mapper, ca::packet_format::size_188);
    const Bytes packet = map_streams::payload_packet(video, 0b00);
    constexpr std::uint64_t counted_alone = (std::uint64_t{1} << 31U) - 5;
    ca::map_block(*mapper, packet, [](const ca::fault&) {});
    for (int round = 0; round < 3; ++round) {
        mapper->census.keys[video].packets += static_cast<std::uint32_t>(counted_alone);
        mapper->framer.packets += counted_alone;
        for (int more = 0; more < 10; ++more) {
            ca::map_block(*mapper, packet, [](const ca::fault&) {});
        }
    }
    ca::finish_map(*mapper, [](const ca::fault&) {});
    const ca::stream_map map = ca::make_stream_map(*mapper);
    constexpr std::uint64_t all = 1 + 3 * (counted_alone + 10);
    EXPECT_EQ(map.packets, all);
    EXPECT_EQ(ca::packets_on(map, video), all);
    EXPECT_EQ(ca::census_of(mapper->census, video).scrambling_control[0], all);
}

} // namespace
