// Units framed out of an input cut into blocks: the packets and sync faults of each input in each
// format, the same for blocks of every size; and the format told from an input's first bytes.
#include <conditional_access/fault.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/packet_framer.hpp>

#include "fault_lines.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using ca::packet_format;

// "packet at 188 (PID 0x2)", or "fault at 376: REASON"; last "N bytes skipped" unless none were.
std::vector<std::string> frame(std::span<const std::uint8_t> input, std::size_t block_size,
                               packet_format format)
{
    std::vector<std::string> framed;
    const auto on_packet = [&](std::span<const std::uint8_t, 188> packet, std::uint64_t offset) {
        EXPECT_EQ(packet[0], 0x47);
        framed.push_back("packet at " + std::to_string(offset) + " (PID " +
                         std::to_string(packet[2]) + ")");
    };
    const auto on_fault = [&](const ca::fault& fault) {
        framed.push_back("fault at " + std::to_string(fault.offset) + ": " + reason_of(fault));
    };
    ca::packet_framer framer{.format = format};
    for (std::size_t at = 0; at < input.size(); at += block_size) {
        ca::read_packets(framer, input.subspan(at, std::min(block_size, input.size() - at)),
                         on_packet, on_fault);
    }
    ca::finish_packets(framer, on_packet, on_fault);
    EXPECT_EQ(framer.offset, input.size());
    if (const std::uint64_t skipped = ca::skipped_bytes(framer); skipped > 0) {
        framed.push_back(std::to_string(skipped) + " bytes skipped");
    }
    return framed;
}

Bytes packets(std::initializer_list<std::uint16_t> PIDs)
{
    Bytes bytes;
    for (const std::uint16_t PID : PIDs) {
        bytes += packet_bytes({.PID = PID});
    }
    return bytes;
}

Bytes units(std::size_t unit_size, std::initializer_list<std::uint16_t> PIDs)
{
    return in_units(packets(PIDs), unit_size);
}

struct Framing_case {
    const char* name;
    packet_format format;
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
    constexpr packet_format f188 = packet_format::size_188;
    constexpr packet_format f192 = packet_format::size_192;
    constexpr packet_format f204 = packet_format::size_204;
    return {
        {"WholePackets",
         f188,
         packets({1, 2, 3}),
         {"packet at 0 (PID 1)", "packet at 188 (PID 2)", "packet at 376 (PID 3)"}},
        {"Empty", f188, {}, {}},
        {"SyncLostAndRegained",
         f188,
         packets({1}) + Bytes(5, 0x00) + packets({2, 3}),
         {"packet at 0 (PID 1)", lost_sync_00_at(188), "packet at 193 (PID 2)",
          "packet at 381 (PID 3)", "5 bytes skipped"}},
        // A 0x47 with no other 188 bytes on is no packet start; the one that has is.
        {"SyncRegainedPastALoneSyncByte",
         f188,
         Bytes{0x00, 0x47} + Bytes(3, 0x00) + packets({2, 3}),
         {lost_sync_00_at(0), "packet at 5 (PID 2)", "packet at 193 (PID 3)", "5 bytes skipped"}},
        {"SyncRegainedOnTheLastPacket",
         f188,
         Bytes(200, 0x00) + packets({2}),
         {lost_sync_00_at(0), "packet at 200 (PID 2)", "200 bytes skipped"}},
        {"SyncNeverRegained",
         f188,
         packets({1}) + Bytes(500, 0x00) + Bytes{0x47} + Bytes(100, 0x00),
         {"packet at 0 (PID 1)", lost_sync_00_at(188), "601 bytes skipped"}},
        {"SyncLostAfterAGoodPacketEndsIt",
         f188,
         packets({1}) + Bytes{0x12} + slice(packets({2}), 1) + packets({3}),
         {"packet at 0 (PID 1)", "fault at 188: lost sync: 0x12 where the sync byte 0x47 was due",
          "packet at 376 (PID 3)", "188 bytes skipped"}},
        {"ShortTail",
         f188,
         packets({1, 2}) + Bytes(187, 0x47),
         {"packet at 0 (PID 1)", "packet at 188 (PID 2)",
          "fault at 376: 187 bytes after the last whole packet", "187 bytes skipped"}},
        // Fewer than 188 bytes at a boundary are a short tail, whatever byte starts them.
        {"ShortTailWithoutSyncByte",
         f188,
         packets({1}) + Bytes(10, 0x00),
         {"packet at 0 (PID 1)", "fault at 188: 10 bytes after the last whole packet",
          "10 bytes skipped"}},

        // Units of 192 bytes: the packet starts 4 bytes into its unit, whose start is its offset.
        {"WholeUnitsOf192",
         f192,
         units(192, {1, 2, 3}),
         {"packet at 0 (PID 1)", "packet at 192 (PID 2)", "packet at 384 (PID 3)"}},
        {"SyncLostAndRegainedIn192",
         f192,
         units(192, {1}) + Bytes(5, 0x00) + units(192, {2, 3}),
         {"packet at 0 (PID 1)", lost_sync_00_at(192), "packet at 197 (PID 2)",
          "packet at 389 (PID 3)", "5 bytes skipped"}},
        // Resync wants the follower's sync byte inside the input: a unit with 1 to 4 bytes after
        // it is no resync point, one that ends the input is.
        {"NoResyncOnAUnitWithATailOf192",
         f192,
         Bytes(3, 0x00) + units(192, {2}) + Bytes(4, 0x00),
         {lost_sync_00_at(0), "fault at 199: no transport packet in 199 bytes",
          "199 bytes skipped"}},
        {"ResyncOnTheUnitThatEndsAn192Input",
         f192,
         Bytes(3, 0x00) + units(192, {2}),
         {lost_sync_00_at(0), "packet at 3 (PID 2)", "3 bytes skipped"}},
        // The first byte of a 192-byte unit is no sync position, whatever it holds.
        {"SyncByteOnlyAtTheSyncPositionOf192",
         f192,
         Bytes{0x47, 0x00, 0x10, 0x00} + packets({1}) + units(192, {2}),
         {"packet at 0 (PID 1)", "packet at 192 (PID 2)"}},
        {"ShortTailOf192",
         f192,
         units(192, {1}) + Bytes{0x00, 0x00, 0x10, 0x01, 0x47},
         {"packet at 0 (PID 1)", "fault at 192: 5 bytes after the last whole packet",
          "5 bytes skipped"}},

        // Units of 204 bytes: 16 bytes of parity after each packet.
        {"WholeUnitsOf204",
         f204,
         units(204, {1, 2, 3}),
         {"packet at 0 (PID 1)", "packet at 204 (PID 2)", "packet at 408 (PID 3)"}},
        {"SyncLostAndRegainedIn204",
         f204,
         units(204, {1}) + Bytes(7, 0x00) + units(204, {2, 3}),
         {"packet at 0 (PID 1)", lost_sync_00_at(204), "packet at 211 (PID 2)",
          "packet at 415 (PID 3)", "7 bytes skipped"}},
        // A packet that is whole but short of its parity is no unit: the unit is what is framed.
        {"LastUnitCutInsideItsParity",
         f204,
         slice(units(204, {1, 2}), 0, 400),
         {"packet at 0 (PID 1)", "fault at 204: 196 bytes after the last whole packet",
          "196 bytes skipped"}},
        // Parity that holds 0x47 where the next packet would start in 188-byte framing is only
        // parity in 204-byte units.
        {"SyncByteInTheParityOf204",
         f204,
         packets({1}) + Bytes{0x47} + Bytes(15, 0x00) + units(204, {2}),
         {"packet at 0 (PID 1)", "packet at 204 (PID 2)"}},
    };
}

class PacketFraming : public testing::TestWithParam<Framing_case> {};

TEST_P(PacketFraming, GivesThePacketsAndFaultsForBlocksOfEverySize)
{
    const Bytes& input = GetParam().input;
    ASSERT_EQ(frame(input, std::max<std::size_t>(1, input.size()), GetParam().format),
              GetParam().framed);
    for (std::size_t block_size = 1; block_size <= 420; ++block_size) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        ASSERT_EQ(frame(input, block_size, GetParam().format), GetParam().framed);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketFraming, testing::ValuesIn(framing_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

struct Detection_case {
    const char* name;
    Bytes input;
    packet_format format;
};

void PrintTo(const Detection_case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Detection_case> detection_cases()
{
    const Bytes ten_192 = units(192, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes arrival_time_47 = ten_192;
    arrival_time_47[0] = 0x47;
    return {
        {"Empty", {}, packet_format::size_188},
        {"Bare188", packets({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), packet_format::size_188},
        {"Units192", ten_192, packet_format::size_192},
        {"Units204", units(204, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), packet_format::size_204},
        // A sync byte at byte 0 decides nothing.
        {"FirstArrivalTimeStartsWithASyncByte", arrival_time_47, packet_format::size_192},
        {"GarbageBeforeTheFirstPacket", Bytes(50, 0x47) + packets({1, 2, 3, 4, 5, 6}),
         packet_format::size_188},
        // 16 bytes after the first of 188-byte packets make it look like two 204-byte units.
        {"SixteenBytesInsertedIn188", packets({1}) + Bytes(16, 0x00) + packets({2, 3, 4, 5, 6}),
         packet_format::size_188},
        // Four units of 192 or 204 are the fewest that tell their format.
        {"One192Unit", units(192, {1}), packet_format::size_188},
        {"Three192Units", units(192, {1, 2, 3}), packet_format::size_188},
        {"Four192Units", units(192, {1, 2, 3, 4}), packet_format::size_192},
        {"One204Unit", units(204, {1}), packet_format::size_188},
        {"Three204Units", units(204, {1, 2, 3}), packet_format::size_188},
        {"Four204Units", units(204, {1, 2, 3, 4}), packet_format::size_204},
        {"CutInsideItsFirstUnit", slice(units(204, {1, 2, 3, 4, 5, 6}), 100),
         packet_format::size_204},
        {"CutInsideItsLastUnit", slice(units(192, {1, 2, 3, 4, 5, 6}), 0, 1000),
         packet_format::size_192},
        {"NotATransportStream", Bytes(1000, 'a'), packet_format::size_188},
    };
}

class PacketFormatDetection : public testing::TestWithParam<Detection_case> {};

TEST_P(PacketFormatDetection, TellsTheFormatFromTheFirstUnits)
{
    EXPECT_EQ(ca::detect_packet_format(GetParam().input), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketFormatDetection, testing::ValuesIn(detection_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// Only the first 16,384 bytes are looked at: what follows them decides nothing.
TEST(PacketFormatDetectionWindow, LooksAtTheFirst16384BytesOnly)
{
    Bytes input(16384 - 4 * 204 + 1, 0x00);
    const Bytes tail = units(204, {1, 2, 3, 4, 5, 6, 7, 8});

    EXPECT_EQ(ca::detect_packet_format(input + tail), packet_format::size_188);
    input.pop_back();
    EXPECT_EQ(ca::detect_packet_format(input + tail), packet_format::size_204);
}

// 100 units of `unit_size` bytes, of PIDs 0 to 99, after 3 bytes that are none.
Bytes hundred_units_after_three_bytes(std::size_t unit_size)
{
    Bytes input(3, 0x00);
    for (std::uint16_t PID = 0; PID < 100; ++PID) {
        input = input + units(unit_size, {PID});
    }
    return input;
}

// The framer waits for the window, gathered from blocks of any size, before it frames anything.
class AutomaticFraming : public testing::TestWithParam<std::size_t> {};

TEST_P(AutomaticFraming, DetectsTheSameFormatInBlocksOfEverySize)
{
    const Bytes input = hundred_units_after_three_bytes(GetParam());

    const std::vector<std::string> whole = frame(input, input.size(), packet_format::automatic);

    ASSERT_EQ(whole.size(), 102U);
    EXPECT_EQ(whole[0], lost_sync_00_at(0));
    EXPECT_EQ(whole[1], "packet at 3 (PID 0)");
    EXPECT_EQ(whole[100], "packet at " + std::to_string(3 + 99 * GetParam()) + " (PID 99)");
    EXPECT_EQ(whole[101], "3 bytes skipped");
    for (const std::size_t block_size : {1U, 7U, 188U, 191U, 4096U, 16383U, 16384U, 16385U}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        EXPECT_EQ(frame(input, block_size, packet_format::automatic), whole);
    }
}

INSTANTIATE_TEST_SUITE_P(UnitSizes, AutomaticFraming, testing::Values(188U, 192U, 204U));

// An input of bytes in which no unit was framed has no packets: a fault at its length. A cut
// input has it only when it holds a whole unit's worth: fewer are the unit the cut left
// incomplete.
TEST(PacketFramerEnd, SaysAnInputOfBytesWithoutAUnit)
{
    struct Case {
        const char* name;
        Bytes input;
        packet_format format;
        ca::input_end end;
        std::vector<std::string> faults;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", {}, packet_format::automatic, ca::input_end::complete, {}},
             {"empty, cut", {}, packet_format::automatic, ca::input_end::cut, {}},
             {"one byte",
              Bytes{0x47},
              packet_format::automatic,
              ca::input_end::complete,
              {"fault at 0: 1 byte after the last whole packet",
               "fault at 1: no transport packet in 1 byte"}},
             {"part of a unit, cut",
              Bytes(100, 0x47),
              packet_format::automatic,
              ca::input_end::cut,
              {}},
             {"a unit's worth without sync, cut",
              Bytes(300, 0x00),
              packet_format::size_188,
              ca::input_end::cut,
              {lost_sync_00_at(0), "fault at 300: no transport packet in 300 bytes"}},
             {"a 204-byte unit short of its parity",
              slice(units(204, {1}), 0, 200),
              packet_format::size_204,
              ca::input_end::complete,
              {"fault at 0: 200 bytes after the last whole packet",
               "fault at 200: no transport packet in 200 bytes"}},
             {"one packet", packets({1}), packet_format::automatic, ca::input_end::complete, {}},
         }) {
        std::vector<std::string> faults;
        const auto on_packet = [](std::span<const std::uint8_t, 188>, std::uint64_t) {};
        const auto on_fault = [&](const ca::fault& fault) {
            EXPECT_EQ(fault.PID, ca::no_PID);
            faults.push_back("fault at " + std::to_string(fault.offset) + ": " + reason_of(fault));
        };
        ca::packet_framer framer{.format = c.format};
        ca::read_packets(framer, c.input, on_packet, on_fault);
        ca::finish_packets(framer, on_packet, on_fault, c.end);

        EXPECT_EQ(faults, c.faults) << c.name;
    }
}

} // namespace
