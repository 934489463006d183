// Packets framed out of an input cut into blocks: the packets and sync faults of each input, the
// same for blocks of every size from 1 to 400 bytes.
#include <conditional_access/fault.hpp>
#include <conditional_access/packet_framer.hpp>

#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;

// "packet at 188 (PID 0x2)", or "fault at 376: REASON".
std::vector<std::string> frame(std::span<const std::uint8_t> input, std::size_t block_size)
{
    std::vector<std::string> framed;
    const auto on_packet = [&](std::span<const std::uint8_t, 188> packet, std::uint64_t offset) {
        framed.push_back("packet at " + std::to_string(offset) + " (PID " +
                         std::to_string(packet[2]) + ")");
    };
    const auto on_fault = [&](const ca::fault& fault) {
        std::array<char, ca::fault_reason_capacity> text{};
        framed.push_back("fault at " + std::to_string(fault.offset) + ": " +
                         std::string{ca::fault_reason(fault, text)});
    };
    ca::packet_framer framer;
    for (std::size_t at = 0; at < input.size(); at += block_size) {
        ca::read_packets(framer, input.subspan(at, std::min(block_size, input.size() - at)),
                         on_packet, on_fault);
    }
    ca::finish_packets(framer, on_packet, on_fault);
    EXPECT_EQ(framer.offset, input.size());
    return framed;
}

Bytes packets(std::initializer_list<std::uint16_t> PIDs)
{
    Bytes bytes;
    for (const std::uint16_t PID : PIDs) {
        bytes = bytes + packet_bytes({.PID = PID});
    }
    return bytes;
}

struct Framing_case {
    const char* name;
    Bytes input;
    std::vector<std::string> framed;
};

void PrintTo(const Framing_case& c, std::ostream* out)
{
    *out << c.name;
}

// The line of a sync fault on a 0x00 byte at `offset`.
std::string lost_sync_00_at(std::size_t offset)
{
    return "fault at " + std::to_string(offset) +
           ": lost sync: 0x00 where the sync byte 0x47 was due";
}

std::vector<Framing_case> framing_cases()
{
    return {
        {"WholePackets",
         packets({1, 2, 3}),
         {"packet at 0 (PID 1)", "packet at 188 (PID 2)", "packet at 376 (PID 3)"}},
        {"Empty", {}, {}},
        {"SyncLostAndRegained",
         packets({1}) + Bytes(5, 0x00) + packets({2, 3}),
         {"packet at 0 (PID 1)", lost_sync_00_at(188), "packet at 193 (PID 2)",
          "packet at 381 (PID 3)"}},
        // A 0x47 with no other 188 bytes on is no packet start; the one that has is.
        {"SyncRegainedPastALoneSyncByte",
         Bytes{0x00, 0x47} + Bytes(3, 0x00) + packets({2, 3}),
         {lost_sync_00_at(0), "packet at 5 (PID 2)", "packet at 193 (PID 3)"}},
        {"SyncRegainedOnTheLastPacket",
         Bytes(200, 0x00) + packets({2}),
         {lost_sync_00_at(0), "packet at 200 (PID 2)"}},
        {"SyncNeverRegained",
         packets({1}) + Bytes(500, 0x00) + Bytes{0x47} + Bytes(100, 0x00),
         {"packet at 0 (PID 1)", lost_sync_00_at(188)}},
        {"SyncLostAfterAGoodPacketEndsIt",
         packets({1}) + Bytes{0x12} + slice(packets({2}), 1) + packets({3}),
         {"packet at 0 (PID 1)", "fault at 188: lost sync: 0x12 where the sync byte 0x47 was due",
          "packet at 376 (PID 3)"}},
        {"ShortTail",
         packets({1, 2}) + Bytes(187, 0x47),
         {"packet at 0 (PID 1)", "packet at 188 (PID 2)",
          "fault at 376: 187 bytes after the last whole packet"}},
        // Fewer than 188 bytes at a boundary are a short tail, whatever byte starts them.
        {"ShortTailWithoutSyncByte",
         packets({1}) + Bytes(10, 0x00),
         {"packet at 0 (PID 1)", "fault at 188: 10 bytes after the last whole packet"}},
    };
}

class PacketFraming : public testing::TestWithParam<Framing_case> {};

TEST_P(PacketFraming, GivesThePacketsAndFaultsForBlocksOfEverySize)
{
    const Bytes& input = GetParam().input;
    ASSERT_EQ(frame(input, std::max<std::size_t>(1, input.size())), GetParam().framed);
    for (std::size_t block_size = 1; block_size <= 400; ++block_size) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        ASSERT_EQ(frame(input, block_size), GetParam().framed);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketFraming, testing::ValuesIn(framing_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

} // namespace
