// The repeated packets' short way: the map takes a packet that repeats the one before it on its
// PID without gathering its section again, and must map it as if it had.
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// The PAT, then the PMT after an adaptation field of 10 bytes and 3 bytes that its pointer_field
// skips, every 400 ms for 1.2 s: the PMT comes often enough only if each of its packets counts as
// a PMT section.
Bytes PMT_after_adaptation_field()
{
    const Bytes PMT = PMT_section(1, video, {}, {{0x1B, video}});
    return timeline(30, [&](std::size_t slot) {
        const auto period = static_cast<std::uint8_t>(slot / 10);
        switch (slot % 10) {
        case 3:
            return the_PAT(period);
        case 4:
            return packet_bytes({.PID = PMT_1,
                                 .payload_unit_start_indicator = true,
                                 .continuity_counter = period,
                                 .adaptation_field_control = 0b11,
                                 .adaptation_field_length = 10,
                                 .payload = after_pointer_field(Bytes{0x01, 0x02, 0x03}, PMT)});
        default:
            return Bytes{};
        }
    });
}

// A packet that is the one before it on its PID but for a continuity_counter one on brings that
// packet's section again: accepted, timed and faulted as that one was, and the packet's own steps
// taken as for any other.
std::vector<Map_case> repeated_packet_cases()
{
    Bytes ECM_with_wrong_CRC = with_crc_32(Bytes{0x80, 0xF0, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05});
    ECM_with_wrong_CRC.back() ^= 0x01U;
    return {
        {"EachBringTheirSection",
         the_PAT(0) + the_PAT(1) + the_PAT(2) + the_PMT(0) + the_PMT(1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, 0x0000)->sections.count, 3U);
             EXPECT_EQ(PID_of(map, PMT_1)->sections.count, 2U);
             EXPECT_EQ(programs_with_PMT(map), std::vector<std::uint16_t>{1});
         }},
        {"AfterACounterJump",
         the_PAT(0) + the_PAT(1) + the_PAT(3),
         {"byte 376: continuity_counter 3 after 1 on PID 0x0000"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, 0x0000)->sections.count, 3U); }},
        {"ThenTwiceADuplicate",
         the_PAT(0) + the_PAT(1) + the_PAT(1) + the_PAT(1) + the_PAT(2),
         {"byte 564: continuity_counter 1 after 1 on PID 0x0000"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, 0x0000)->sections.count, 4U); }},
        {"AfterLostSync",
         the_PMT(0) + Bytes{0x00} + the_PMT(1) + the_PMT(5),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due",
          "byte 377: continuity_counter 5 after 1 on PID 0x0100"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, PMT_1)->sections.count, 3U); }},
        {"WithAWrongCRC32",
         the_PAT() + the_PMT() + packet_of(ECM_a, ECM_with_wrong_CRC, 0) +
             packet_of(ECM_a, ECM_with_wrong_CRC, 1),
         {"byte 376: CRC_32 0xe0fd6aa3 on PID 0x0500 is wrong, section dropped",
          "byte 564: CRC_32 0xe0fd6aa3 on PID 0x0500 is wrong, section dropped"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 0U); }},
        {"OfTwoSections",
         packet_of(ECM_a, CA_message_section(0x80, 1) + CA_message_section(0x81, 2), 0) +
             packet_of(ECM_a, CA_message_section(0x80, 1) + CA_message_section(0x81, 2), 1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 4U);
             EXPECT_EQ(PID_of(map, ECM_a)->ECM_changes, 3U);
         }},
        {"WithTheSectionAfterAnAdaptationFieldAndPointerField",
         PMT_after_adaptation_field(),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, PMT_1)->sections.count, 3U); }},
    };
}

INSTANTIATE_TEST_SUITE_P(RepeatedPackets, StreamMap, testing::ValuesIn(repeated_packet_cases()),
                         case_name);

} // namespace
