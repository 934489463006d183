// The checks of the whole input once it has ended, each on each side of its window: the tables
// missing, the ECM and EMM PIDs without packets, the CA_PIDs, and what is scrambled without a
// CAT or a CA descriptor or with a reserved transport_scrambling_control; then an input cut
// short, and the input after.
#include <conditional_access/input_end.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// A fault at the end of `stream`, where the checks of the whole input report theirs.
std::string at_length(const Bytes& stream, const std::string& reason)
{
    return "byte " + std::to_string(stream.size()) + ": " + reason;
}

// A stream of `count` PCRs on the video PID `step` ticks apart, after `tables`.
Bytes timed(const Bytes& tables, std::size_t count, std::uint64_t step = 100 * millisecond)
{
    return tables + clock(video, count, step);
}

// A packet on each ECM PID of the_PMT.
Bytes ECMs()
{
    return payload_packet(ECM_a, 0) + payload_packet(ECM_b, 0);
}

// The tables missing for 0.5 s or a little less.
std::vector<Map_case> missing_table_cases()
{
    const Bytes no_CAT = the_PAT() + the_PMT() + ECMs();
    const Bytes no_PAT = the_CAT() + the_PMT() + ECMs();
    const Bytes no_PMT = the_PAT() + the_CAT();
    const Bytes half_a_second_no_PAT = timed(no_PAT, 6);
    const Bytes half_a_second_no_PMT = timed(no_PMT, 6);
    const Bytes half_a_second_no_CAT = timed(no_CAT, 6);
    return {
        {"PATMissingAfterHalfASecond",
         half_a_second_no_PAT,
         {"byte 1880: no PAT on PID 0x0000 in 0.500 s of stream"}},
        {"PATMissingForLessThanHalfASecond", timed(no_PAT, 6, 100 * millisecond - 1), {}},
        {"PMTMissingAfterHalfASecond",
         half_a_second_no_PMT,
         {"byte 1504: no PMT of program 0x0001 (1) on PID 0x0100 in 0.500 s of stream"}},
        {"PMTMissingForLessThanHalfASecond", timed(no_PMT, 5), {}},
        {"ScrambledWithoutCATAfterHalfASecond",
         half_a_second_no_CAT,
         {"byte 1692: transport_scrambling_control '10' on PID 0x0101, but no CAT in 0.500 s of "
          "stream"}},
        {"ScrambledWithoutCATForLessThanHalfASecond", timed(no_CAT, 5), {}},
    };
}

// The ECM PIDs without a packet for 5 s, the EMM PID for 60 s, or a little less; nothing is
// missing from a stream of no duration.
std::vector<Map_case> CA_PID_absence_cases()
{
    const Bytes no_ECM = the_PAT() + the_CAT() + the_PMT() + payload_packet(EMM_a, 0);
    const Bytes no_EMM = the_PAT() + the_CAT() + the_PMT() + ECMs();
    const Bytes five_seconds = timed(no_ECM, 51);
    const Bytes sixty_seconds = timed(no_EMM, 601);
    return {
        {"ECMPIDsWithoutPacketsAfterFiveSeconds",
         five_seconds,
         {"byte 1880: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 1880: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s",
          "byte 10152: no packet on ECM PID 0x0500 of CA system 0x4a30 in 5.000 s",
          "byte 10152: no packet on ECM PID 0x0501 of CA system 0x0b00 in 5.000 s"}},
        {"ECMPIDsWithoutPacketsForLessThanFiveSeconds",
         timed(no_ECM, 50),
         {"byte 1880: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 1880: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s"}},
        {"EMMPIDWithoutPacketsAfterSixtySeconds",
         sixty_seconds,
         {"byte 2068: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 2068: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s",
          "byte 10716: no packet on PID 0x0102 for more than 5.000 s since 0.100 s",
          "byte 48128: no parity change on PID 0x0101 for more than 25.000 s since 0.000 s",
          "byte 113740: no packet on EMM PID 0x0600 of CA system 0x4a30 in 60.000 s"}},
        {"EMMPIDWithoutPacketsForLessThanSixtySeconds",
         timed(no_EMM, 600),
         {"byte 2068: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 2068: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s",
          "byte 10716: no packet on PID 0x0102 for more than 5.000 s since 0.100 s",
          "byte 48128: no parity change on PID 0x0101 for more than 25.000 s since 0.000 s"}},
        {"AbsenceUncheckedWithoutADuration", no_EMM + Bytes{}, {}},
    };
}

// The CA_PIDs that cannot be one, and the scrambling that no CA descriptor or a reserved
// transport_scrambling_control gives.
std::vector<Map_case> CA_PID_and_scrambling_cases()
{
    const Bytes whole = whole_stream(6000 * millisecond);
    const Bytes reserved_CA_PID =
        the_PAT() + PMT_with(CA_descriptor_bytes(system_a, 0x0010), {{0x1B, video}});
    const Bytes no_CA_descriptor = the_PAT() + the_CAT() + PMT_with({}, {{0x1B, video}});
    return {
        {"CAPIDReservedWhateverTheDuration",
         reserved_CA_PID,
         {at_length(reserved_CA_PID,
                    "CA_PID 0x0010 of CA system 0x4a30 is reserved for PSI and SI")}},
        {"CAPIDOfTheNullPIDIsNoECM",
         timed(the_PAT() + the_CAT() + payload_packet(EMM_a, 0) +
                   PMT_with(CA_descriptor_bytes(system_a, 0x1FFF), {{0x1B, video}}),
               61),
         {"byte 1880: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 1880: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s"},
         [](const ca::stream_map& map) { EXPECT_EQ(roles_of(map, 0x1FFF), 0); }},
        {"ScrambledWithoutCADescriptor",
         no_CA_descriptor + payload_packet(video, 0) + payload_packet(video, 0b11, 1),
         {"byte 752: scrambled packets on PID 0x0101, an elementary stream of program 0x0001 (1), "
          "and no CA "
          "descriptor for it"}},
        {"ReservedScramblingControl",
         whole + payload_packet(audio, 0b01, 1),
         {"byte 2444: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s",
          "byte 2444: no PMT section on PID 0x0100 for more than 0.500 s since 0.000 s",
          "byte 11092: no packet on PID 0x0102 for more than 5.000 s since 0.100 s",
          "byte 12784: reserved transport_scrambling_control '01' on PID 0x0102"}},
    };
}

INSTANTIATE_TEST_SUITE_P(EndChecks, StreamMap,
                         testing::ValuesIn(joined({missing_table_cases(), CA_PID_absence_cases(),
                                                   CA_PID_and_scrambling_cases()})),
                         case_name);

// Where the reading was cut short, the last unit and a section in progress are dropped without a
// fault, their bytes counted; what came whole before them is mapped as ever.
TEST(StreamMapCut, DropsTheIncompleteEndWithoutAFault)
{
    // A CA section of two packets on PID 0x0001 of which only the first comes, then part of a
    // unit.
    const Bytes section_start =
        stream({{.payload_unit_start_indicator = true,
                 .continuity_counter = 1,
                 .payload = Bytes{0x00, 0x01, 0xB0, 0xC8} + Bytes(183, 0xFF)}});
    const Bytes bytes = the_PAT() + the_CAT() + section_start + Bytes(50, 0x47);

    const Mapped complete = map_of(bytes, 100, ca::packet_format::size_188);
    const Mapped cut = map_of(bytes, 100, ca::packet_format::size_188, ca::input_end::cut);

    EXPECT_EQ(complete.faults, (std::vector<std::string>{
                                   "byte 564: 50 bytes after the last whole packet",
                                   "byte 614: input ends inside a section at 183 of 203 bytes "
                                   "on PID 0x0001, section dropped",
                               }));
    EXPECT_EQ(cut.faults, std::vector<std::string>{});
    EXPECT_EQ(cut.map.bytes, bytes.size());
    EXPECT_EQ(cut.map.packets, 3U);
    EXPECT_TRUE(cut.map.PAT && cut.map.CAT);
}

// Nothing of one input carries over into the next once the map starts again.
TEST(StreamMapRestart, ForgetsTheInputBefore)
{
    map_of(whole_stream(600 * millisecond) + Bytes(100, 0x47), 333);

    const Mapped second = map_of(the_CAT(), 50);

    EXPECT_FALSE(second.map.PAT);
    EXPECT_TRUE(second.map.programs.empty());
    EXPECT_EQ(second.map.PIDs.size(), 2U); // the CAT's, and its EMM PID
    EXPECT_EQ(second.faults, std::vector<std::string>{});
}

} // namespace
