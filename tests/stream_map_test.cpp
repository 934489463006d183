// The map of a stream: what its tables and packets give, each fault of its sections and of the
// whole input on each side of its window, the duration from its PCRs, and the same map however
// the input is cut into blocks and in whichever packet format.
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include "fault_lines.hpp"
#include "stream_map_cases.hpp"
#include "stream_text.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;

struct Mapped {
    ca::stream_map map;
    std::vector<std::string> faults; // "byte OFFSET: REASON", those of the reading first
    std::string json;                // the whole JSON object
};

// The stream handed over in blocks of `block_size` bytes.
Mapped map_of(std::span<const std::uint8_t> stream, std::size_t block_size,
              ca::packet_format format = ca::packet_format::automatic)
{
    static const auto mapper = std::make_unique<ca::stream_mapper>();
    ca::start_map(*mapper, format);
    std::vector<ca::fault> faults;
    const auto on_fault = [&faults](const ca::fault& fault) { faults.push_back(fault); };
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        ca::map_block(*mapper, stream.subspan(at, std::min(block_size, stream.size() - at)),
                      on_fault);
    }
    ca::finish_map(*mapper, on_fault);
    Mapped mapped{ca::make_stream_map(*mapper), {}, {}};
    const std::vector<ca::fault> at_the_end = ca::check_stream_map(mapped.map);
    faults.insert(faults.end(), at_the_end.begin(), at_the_end.end());
    for (const ca::fault& fault : faults) {
        mapped.faults.push_back(fault_line(fault));
    }
    mapped.json = output_of([&](std::FILE* out) {
        ca::print_stream_map_json_start("f.ts", mapped.map, out);
        for (std::size_t at = 0; at < faults.size(); ++at) {
            ca::print_stream_map_json_fault(faults[at], at == 0, out);
        }
        ca::print_stream_map_json_end(out);
    });
    return mapped;
}

const ca::mapped_PID* PID_of(const ca::stream_map& map, std::uint16_t PID)
{
    const auto at = std::find_if(map.PIDs.begin(), map.PIDs.end(),
                                 [PID](const ca::mapped_PID& mapped) { return mapped.PID == PID; });
    return at == map.PIDs.end() ? nullptr : &*at;
}

std::uint16_t roles_of(const ca::stream_map& map, std::uint16_t PID)
{
    const ca::mapped_PID* mapped = PID_of(map, PID);
    return mapped == nullptr ? 0 : mapped->roles;
}

std::uint16_t roles(std::initializer_list<ca::PID_role> list)
{
    std::uint16_t bits = 0;
    for (const ca::PID_role role : list) {
        bits |= static_cast<std::uint16_t>(role);
    }
    return bits;
}

// The program_numbers of the map's programs that have a PMT, in order.
std::vector<std::uint16_t> programs_with_PMT(const ca::stream_map& map)
{
    std::vector<std::uint16_t> numbers;
    for (const ca::mapped_program& program : map.programs) {
        if (program.PMT) {
            numbers.push_back(program.program_number);
        }
    }
    return numbers;
}

struct Map_case {
    const char* name;
    Bytes stream;
    std::vector<std::string> faults;
    std::function<void(const ca::stream_map&)> check = [](const ca::stream_map&) {};
};

void PrintTo(const Map_case& c, std::ostream* out)
{
    *out << c.name;
}

std::string at_length(const Bytes& stream, const std::string& reason)
{
    return "byte " + std::to_string(stream.size()) + ": " + reason;
}

// A stream of `count` PCRs on the video PID `step` ticks apart, after `tables`.
Bytes timed(const Bytes& tables, std::size_t count, std::uint64_t step = 100 * millisecond)
{
    return tables + clock(video, count, step);
}

Bytes PMT_with(const Bytes& program_info, std::initializer_list<PMT_stream> streams)
{
    return packet_of(PMT_1, PMT_section(1, video, program_info, streams));
}

std::vector<Map_case> map_cases()
{
    const Bytes whole = whole_stream(6000 * millisecond);
    const Bytes ECMs = payload_packet(ECM_a, 0) + payload_packet(ECM_b, 0);
    const Bytes no_ECM = the_PAT() + the_CAT() + the_PMT() + payload_packet(EMM_a, 0);
    const Bytes no_EMM = the_PAT() + the_CAT() + the_PMT() + ECMs;
    const Bytes no_CAT = the_PAT() + the_PMT() + ECMs;
    const Bytes no_PAT = the_CAT() + the_PMT() + ECMs;
    const Bytes no_PMT = the_PAT() + the_CAT();
    const Bytes half_a_second_no_PAT = timed(no_PAT, 6);
    const Bytes half_a_second_no_PMT = timed(no_PMT, 6);
    const Bytes half_a_second_no_CAT = timed(no_CAT, 6);
    const Bytes five_seconds = timed(no_ECM, 51);
    const Bytes sixty_seconds = timed(no_EMM, 601);
    const Bytes reserved_CA_PID =
        the_PAT() + PMT_with(CA_descriptor_bytes(system_a, 0x0010), {{0x1B, video}});
    const Bytes no_CA_descriptor = the_PAT() + the_CAT() + PMT_with({}, {{0x1B, video}});
    const Bytes reserved_control = whole + payload_packet(audio, 0b01, 1);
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
    const Bytes PMT_loops_past_end = PMT_with(Bytes{0x52, 0x05}, {{0x1B, video, {0x52, 0x03}}});
    // A private section of 2000 bytes, its table_id 0xC0, over 11 packets.
    const Bytes long_private = psi_section({.table_id = 0xC0}, Bytes(2000 - 3 - 5 - 4, 0x11));
    Bytes private_packets = packet_of(PMT_1, slice(long_private, 0, 183), 0);
    for (std::size_t at = 183, counter = 1; at < long_private.size(); at += 184, ++counter) {
        private_packets = private_packets +
                          packet_bytes({.PID = PMT_1,
                                        .continuity_counter = static_cast<std::uint8_t>(counter),
                                        .payload = slice(long_private, at, 184)});
    }
    const Bytes private_then_PMT =
        packet_of(PMT_1, Bytes{0xC0, 0xB0, 0x05, 0x00, 0x00, 0xC1, 0x00, 0x00} +
                             PMT_section(1, video, {}, {{0x1B, video}}));
    return {
        {"WholeStream",
         whole,
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.duration, 6000 * millisecond);
             ASSERT_TRUE(map.PAT && map.CAT);
             EXPECT_EQ(map.CAT->CA, (std::vector<ca::CA_system>{{system_a, EMM_a, {0x01, 0x02}}}));
             ASSERT_EQ(map.programs.size(), 1U);
             const std::optional<ca::program_map_table>& table = map.programs[0].PMT;
             ASSERT_TRUE(table);
             EXPECT_EQ(table->CA, (std::vector<ca::CA_system>{{system_a, ECM_a, {}}}));
             ASSERT_EQ(table->streams.size(), 2U);
             EXPECT_TRUE(table->streams[0].CA.empty());
             EXPECT_EQ(table->streams[1].CA, (std::vector<ca::CA_system>{{system_b, ECM_b, {}}}));
             using enum ca::PID_role;
             EXPECT_EQ(roles_of(map, 0x0000), roles({PAT}));
             EXPECT_EQ(roles_of(map, 0x0001), roles({CAT}));
             EXPECT_EQ(roles_of(map, 0x0010), roles({NIT})); // no packet, but a role
             EXPECT_EQ(roles_of(map, PMT_1), roles({PMT}));
             EXPECT_EQ(roles_of(map, video), roles({PCR, ES}));
             EXPECT_EQ(roles_of(map, ECM_b), roles({ECM}));
             EXPECT_EQ(roles_of(map, EMM_a), roles({EMM}));
             EXPECT_EQ(map.PIDs.size(), 9U);
             EXPECT_EQ(PID_of(map, video)->census.scrambling_control[0b10], 61U);
             EXPECT_EQ(PID_of(map, audio)->census.scrambling_control[0b11], 1U);
         }},

        // Each check of the whole input, on each side of its window.
        {"PATMissingAfterHalfASecond",
         half_a_second_no_PAT,
         {at_length(half_a_second_no_PAT, "no PAT on PID 0x0000 in 0.500 s of stream")}},
        {"PATMissingForLessThanHalfASecond", timed(no_PAT, 6, 100 * millisecond - 1), {}},
        {"PMTMissingAfterHalfASecond",
         half_a_second_no_PMT,
         {at_length(half_a_second_no_PMT,
                    "no PMT of program 1 on PID 0x0100 in 0.500 s of stream")}},
        {"PMTMissingForLessThanHalfASecond", timed(no_PMT, 5), {}},
        {"ScrambledWithoutCATAfterHalfASecond",
         half_a_second_no_CAT,
         {"byte 752: transport_scrambling_control '10' on PID 0x0101, but no CAT in 0.500 s of "
          "stream"}},
        {"ScrambledWithoutCATForLessThanHalfASecond", timed(no_CAT, 5), {}},
        {"ECMPIDsWithoutPacketsAfterFiveSeconds",
         five_seconds,
         {at_length(five_seconds, "no packet on ECM PID 0x0500 of CA system 0x4a30 in 5.000 s"),
          at_length(five_seconds, "no packet on ECM PID 0x0501 of CA system 0x0b00 in 5.000 s")}},
        {"ECMPIDsWithoutPacketsForLessThanFiveSeconds", timed(no_ECM, 50), {}},
        {"EMMPIDWithoutPacketsAfterSixtySeconds",
         sixty_seconds,
         {at_length(sixty_seconds, "no packet on EMM PID 0x0600 of CA system 0x4a30 in 60.000 s")}},
        {"EMMPIDWithoutPacketsForLessThanSixtySeconds", timed(no_EMM, 600), {}},
        {"AbsenceUncheckedWithoutADuration", no_EMM + Bytes{}, {}},
        {"CAPIDReservedWhateverTheDuration",
         reserved_CA_PID,
         {at_length(reserved_CA_PID,
                    "CA_PID 0x0010 of CA system 0x4a30 is reserved for PSI and SI")}},
        {"CAPIDOfTheNullPIDIsNoECM",
         timed(the_PAT() + the_CAT() + payload_packet(EMM_a, 0) +
                   PMT_with(CA_descriptor_bytes(system_a, 0x1FFF), {{0x1B, video}}),
               61),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(roles_of(map, 0x1FFF), 0); }},
        {"ScrambledWithoutCADescriptor",
         no_CA_descriptor + payload_packet(video, 0) + payload_packet(video, 0b11, 1),
         {"byte 752: scrambled packets on PID 0x0101, an elementary stream of program 1, and no CA "
          "descriptor for it"}},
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
        {"ReservedScramblingControl",
         reserved_control,
         {"byte " + std::to_string(whole.size()) +
          ": reserved transport_scrambling_control '01' on PID 0x0102"}},

        // The structure of each table.
        {"PATLoopPastItsEnd",
         PAT_loop_past_end,
         {"byte 0: program loop entry at byte 4 of the 6-byte loop runs past its end, section "
          "dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.PAT); }},
        {"PMTProgramInfoPastItsEnd",
         the_PAT() + PMT_info_past_end,
         {"byte 188: program_info_length 10 past the 4 bytes before the program loop and CRC_32 "
          "can hold, section dropped"}},
        {"PMTLoopPastItsEnd",
         the_PAT() + PMT_loop_past_end,
         {"byte 188: program loop entry at byte 0 of the 7-byte loop runs past its end, section "
          "dropped"}},
        {"CATDescriptorPastItsAreaOnceForTheSameSection",
         CAT_past_area,
         {"byte 0: descriptor at byte 6 of the 9-byte descriptor area runs past its end, "
          "descriptors from there not printed"},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.CAT);
             EXPECT_EQ(map.CAT->CA, (std::vector<ca::CA_system>{{system_a, EMM_a, {}}}));
         }},
        {"PMTWithTwoLoopsPastTheirEndsOneFault",
         the_PAT() + PMT_loops_past_end,
         {"byte 188: descriptor at byte 0 of the 2-byte descriptor area runs past its end, "
          "descriptors from there not printed"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},

        // The duration.
        {"DurationCountsStepsOf100MillisecondsAtMost",
         the_PAT() + PCR_packet(video, 0) + PCR_packet(video, 100 * millisecond, 1) +
             PCR_packet(video, 300 * millisecond + 1, 2) +
             PCR_packet(video, 400 * millisecond + 1, 3),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, 200 * millisecond); }},
        {"DurationAcrossTheWrapOfThePCR",
         the_PAT() + PCR_packet(video, ca::PCR_ticks_modulus - 50 * millisecond) +
             PCR_packet(video, 50 * millisecond, 1),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, 100 * millisecond); }},
        {"DurationUnknownWithASinglePCR",
         the_PAT() + PCR_packet(video, 0),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, std::nullopt); }},
        {"DurationUnknownWithoutPCR",
         the_PAT(),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, std::nullopt); }},
        {"DurationOfThePIDWithTheLongestSpan",
         the_PAT() + the_CAT() + the_PMT() + clock(video, 4, 100 * millisecond) +
             clock(audio, 6, 100 * millisecond),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, 500 * millisecond); }},

        // Where PMTs come.
        {"PMTBeforeThePAT",
         the_PMT() + the_PAT(),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
        {"PMTAfterAnotherSectionInItsPacket",
         the_PAT() + private_then_PMT,
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
        {"PMTPIDSharedByTwoPrograms",
         packet_of(0x0000, PAT_section({{1, PMT_1}, {2, PMT_1}})) +
             packet_of(PMT_1, PMT_section(2, 0x0201, {}, {{0x1B, 0x0201}}) +
                                  PMT_section(1, video, {}, {{0x1B, video}})),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1, 2}));
             EXPECT_EQ(map.programs[1].PMT->PCR_PID, 0x0201);
         }},
        {"PMTPIDWithAPrivateSectionLongerThan1021Bytes",
         the_PAT() + private_packets +
             packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}), 11),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},
        {"PrivateSectionLongerThan4093Bytes",
         the_PAT() + the_PMT() + packet_of(PMT_1, Bytes{0xC0, 0xBF, 0xFE}, 1),
         {"byte 376: section_length 4094 over 4093 on PID 0x0100, section dropped"}},
        {"PESPacketsNeverGathered",
         the_PAT() + the_PMT() +
             packet_bytes({.PID = audio,
                           .payload_unit_start_indicator = true,
                           .payload = Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x02}}) +
             packet_bytes({.PID = audio, .continuity_counter = 7, .payload = Bytes{0x00, 0x02}}),
         {}},

        // The PAT.
        {"PATInTwoSections",
         packet_of(0x0000, PAT_section({{1, PMT_1}}, {.last_section_number = 1})) +
             packet_of(0x0000,
                       PAT_section({{2, 0x0200}}, {.section_number = 1, .last_section_number = 1}),
                       1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_EQ(map.programs.size(), 2U);
             EXPECT_EQ(map.programs[0].program_number, 1);
             EXPECT_EQ(map.programs[1].program_map_PID, 0x0200);
         }},
        {"NewPATVersion",
         packet_of(0x0000, PAT_section({{1, PMT_1}})) +
             packet_of(0x0000, PAT_section({{2, 0x0200}}, {.version_number = 1}), 1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.PAT);
             EXPECT_EQ(map.PAT->version_number, 1);
             ASSERT_EQ(map.programs.size(), 1U);
             EXPECT_EQ(map.programs[0].program_number, 2);
         }},
        {"NextPATNotUsed",
         the_PAT() + packet_of(0x0000,
                               PAT_section({{2, 0x0200}},
                                           {.version_number = 1, .current_next_indicator = false}),
                               1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_EQ(map.programs.size(), 1U);
             EXPECT_EQ(map.programs[0].program_number, 1);
         }},

        // Framing and sync.
        {"SyncLostDropsEverySectionInProgress",
         packet_of(PMT_1, slice(PMT_section(1, video, Bytes(200, 0xAA), {}), 0, 183)) +
             Bytes{0x00} + the_PAT(),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due"}},
    };
}

class StreamMap : public testing::TestWithParam<Map_case> {};

TEST_P(StreamMap, MapsTheStreamAndReportsItsFaults)
{
    const Mapped mapped = map_of(GetParam().stream, GetParam().stream.size() + 1);

    EXPECT_EQ(mapped.faults, GetParam().faults);
    GetParam().check(mapped.map);
}

TEST_P(StreamMap, GivesTheSameMapInBlocksOfAnySize)
{
    const Mapped whole = map_of(GetParam().stream, GetParam().stream.size() + 1);
    for (const std::size_t block_size : {1U, 7U, 188U, 189U, 1000U, 16383U, 16385U}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");

        EXPECT_EQ(map_of(GetParam().stream, block_size).json, whole.json);
    }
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
    const Mapped bare = map_of(stream, stream.size());
    for (const auto& [unit_size, format] : {std::pair{192U, ca::packet_format::size_192},
                                            std::pair{204U, ca::packet_format::size_204}}) {
        SCOPED_TRACE(testing::Message() << unit_size << "-byte units");
        const Bytes units = in_units(stream, unit_size);

        // Given the format: some streams are too short to tell it from their first bytes.
        const Mapped mapped = map_of(units, 5000, format);

        EXPECT_EQ(ca::unit_size(mapped.map.format), unit_size);
        std::vector<std::string> expected;
        for (const std::string& fault : bare.faults) {
            const std::size_t colon = fault.find(':');
            expected.push_back(
                "byte " +
                std::to_string(std::stoull(fault.substr(5, colon - 5)) / 188 * unit_size) +
                fault.substr(colon));
        }
        EXPECT_EQ(mapped.faults, expected);
        EXPECT_EQ(mapped.map.PIDs.size(), bare.map.PIDs.size());
        EXPECT_EQ(mapped.map.duration, bare.map.duration);
        EXPECT_EQ(programs_with_PMT(mapped.map), programs_with_PMT(bare.map));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamMap, testing::ValuesIn(map_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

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
