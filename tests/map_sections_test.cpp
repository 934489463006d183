// The sections the map gathers and those it drops: the checks of a whole section, the structure
// of each table, CA message sections, long private sections, the packets it never gathers or
// gathers late, and lost sync.
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// The checks of a whole section, each naming the PID: the map reads many.
std::vector<Map_case> section_check_cases()
{
    Bytes syntax_indicator_0 = PAT_section({{1, PMT_1}});
    syntax_indicator_0[1] &= 0x7FU;
    Bytes CRC_32_zero = PMT_section(1, video, {}, {{0x1B, video}});
    std::fill(CRC_32_zero.end() - 4, CRC_32_zero.end(), std::uint8_t{0});
    return {
        {"WrongTableIdOnTheCATPID",
         packet_of(0x0001, PAT_section({{1, PMT_1}})),
         {"byte 0: table_id 0x00 on PID 0x0001 is not 0x01, section dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.CAT); }},
        {"SectionSyntaxIndicator0OnThePATPID",
         packet_of(0x0000, syntax_indicator_0),
         {"byte 0: section_syntax_indicator 0 on PID 0x0000, section dropped"}},
        {"SectionLengthTooSmallOnAPMTPID",
         packet_of(PMT_1, psi_section({.table_id = 0x02}, PID_field(video))),
         {"byte 0: section_length 11 below 13 on PID 0x0100, section dropped"}},
        {"WrongCRC32OnAPMTPID",
         the_PAT() + packet_of(PMT_1, CRC_32_zero),
         {"byte 188: CRC_32 0x00000000 on PID 0x0100 is wrong, section dropped"},
         [](const ca::stream_map& map) { EXPECT_TRUE(programs_with_PMT(map).empty()); }},
    };
}

// The structure of each table: loops and descriptors that run past their ends.
std::vector<Map_case> table_structure_cases()
{
    const Bytes PAT_loop_past_end =
        packet_of(0x0000, psi_section({}, Bytes{0x00, 0x01, 0xE1, 0x00, 0x00, 0x02}));
    const Bytes PMT_info_past_end =
        packet_of(PMT_1, psi_section({.table_id = 0x02},
                                     PID_field(video) + length_field(10) + Bytes(4, 0xFF)));
    const Bytes PMT_loop_past_end =
        packet_of(PMT_1, psi_section({.table_id = 0x02}, PID_field(video) + length_field(0) +
                                                             Bytes{0x1B} + PID_field(video) +
                                                             length_field(3) + Bytes{0x52, 0x01}));
    const Bytes CAT_past_area =
        packet_of(0x0001,
                  CAT_section(CA_descriptor_bytes(system_a, EMM_a) + Bytes{0x09, 0x06, 0x00}), 0) +
        packet_of(0x0001,
                  CAT_section(CA_descriptor_bytes(system_a, EMM_a) + Bytes{0x09, 0x06, 0x00}), 1);
    return {
        {"PATLoopPastItsEnd",
         PAT_loop_past_end,
         {"byte 0: program loop entry at byte 4 of the 6-byte loop on PID 0x0000 runs past its "
          "end, section dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.PAT); }},
        {"PMTProgramInfoPastItsEnd",
         the_PAT() + PMT_info_past_end,
         {"byte 188: program_info_length 10 on PID 0x0100 past the 4 bytes before the program "
          "loop and CRC_32 can hold, section dropped"}},
        {"PMTLoopPastItsEnd",
         the_PAT() + PMT_loop_past_end,
         {"byte 188: program loop entry at byte 0 of the 7-byte loop on PID 0x0100 runs past its "
          "end, section dropped"}},
        {"CATDescriptorPastItsAreaOnceForTheSameSection",
         CAT_past_area,
         {"byte 0: descriptor at byte 6 of the 9-byte descriptor area on PID 0x0001 runs past its "
          "end, descriptors from there not printed"},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.CAT);
             EXPECT_EQ(map.CAT->CA, (std::vector<ca::CA_system>{{system_a, EMM_a, {}}}));
         }},
        {"PMTWithTwoLoopsPastTheirEndsOneFault",
         the_PAT() + PMT_with(Bytes{0x52, 0x05}, {{0x1B, video, {0x52, 0x03}}}),
         {"byte 188: descriptor at byte 0 of the 2-byte descriptor area on PID 0x0100 runs past "
          "its end, descriptors from there not printed"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
    };
}

// CA message sections: one cut by the input's end, one longer than 1024 bytes, and those of
// section_syntax_indicator 1, whose CRC_32 is checked.
std::vector<Map_case> CA_message_section_cases()
{
    // A 300-byte ECM section, its syntax short, of which the first packet alone came.
    const Bytes long_ECM = Bytes{0x80, 0x71, 0x29} + Bytes(297, 0x33);
    const Bytes ECM_with_CRC = with_crc_32(Bytes{0x80, 0xF0, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05});
    Bytes ECM_with_wrong_CRC = ECM_with_CRC;
    ECM_with_wrong_CRC.back() ^= 0x01U;
    // An EMM section of 2000 bytes over 11 packets.
    const Bytes long_EMM = Bytes{0x82, 0x77, 0xCD} + Bytes(1997, 0x44);
    return {
        {"CAMessageSectionCutByTheEndOfTheInput",
         the_PAT() + the_PMT() + packet_of(ECM_a, slice(long_ECM, 0, 183)),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 0U); }},
        {"CAMessageSectionLongerThan1024Bytes",
         the_PAT() + the_CAT() + section_packets(EMM_a, long_EMM),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, EMM_a)->sections.count, 1U); }},
        {"CAMessageSectionWithItsCRC32",
         the_PAT() + the_PMT() + packet_of(ECM_a, ECM_with_CRC),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 1U); }},
        {"CAMessageSectionWithAWrongCRC32",
         the_PAT() + the_PMT() + packet_of(ECM_a, ECM_with_wrong_CRC),
         {"byte 376: CRC_32 0xe0fd6aa3 on PID 0x0500 is wrong, section dropped"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 0U); }},
        {"CAMessageSectionWithItsSyntaxTooShortForACRC32",
         the_PAT() + the_PMT() + packet_of(ECM_a, Bytes{0x80, 0xF0, 0x03, 0x01, 0x02, 0x03}),
         {"byte 376: section_length 3 below 4 on PID 0x0500, section dropped"}},
    };
}

// What the map gathers of each PID: private sections up to their longest, no PES packet, the
// packets of a PID from its PMT on, and nothing in progress across lost sync.
std::vector<Map_case> gathering_cases()
{
    return {
        {"PrivateSectionLongerThan4093Bytes",
         the_PAT() + the_PMT() + packet_of(PMT_1, Bytes{0xC0, 0xBF, 0xFE}, 1),
         {"byte 376: section_length 4094 over 4093 on PID 0x0100, section dropped"}},
        {"PESPacketsNeverGathered",
         the_PAT() + the_PMT() +
             packet_bytes({.PID = audio,
                           .payload_unit_start_indicator = true,
                           .payload = Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x02}}) +
             packet_bytes({.PID = audio, .continuity_counter = 1, .payload = Bytes{0x00, 0x02}}),
         {}},
        // A PID gathered from its PMT on: every packet of it is gathered, those of scrambling
        // controls counted before without being gathered too.
        {"PacketsOfAPIDGatheredLate",
         payload_packet(PMT_1, 0b10, 0) + payload_packet(PMT_1, 0b10, 1) +
             payload_packet(PMT_1, 0b00, 2) + payload_packet(PMT_1, 0b00, 3) + the_PAT() +
             the_PMT(4) + payload_packet(PMT_1, 0b10, 5) + payload_packet(PMT_1, 0b00, 9),
         {"byte 1128: transport_scrambling_control '10' on PID 0x0100, payload dropped",
          "byte 1316: continuity_counter 9 after 5 on PID 0x0100"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), std::vector<std::uint16_t>{1});
             EXPECT_EQ(PID_of(map, PMT_1)->census.scrambling_control,
                       (std::array<std::uint64_t, 4>{4, 0, 3, 0}));
         }},
        {"SyncLostDropsEverySectionInProgress",
         packet_of(PMT_1, slice(PMT_section(1, video, Bytes(200, 0xAA), {}), 0, 183)) +
             Bytes{0x00} + the_PAT(),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Sections, StreamMap,
                         testing::ValuesIn(joined({section_check_cases(), table_structure_cases(),
                                                   CA_message_section_cases(), gathering_cases()})),
                         case_name);

} // namespace
