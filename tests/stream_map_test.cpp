// The map of a stream: what its tables and packets give, each fault of its sections and of the
// whole input on each side of its window, the duration from its PCRs, and the same map however
// the input is cut into blocks and in whichever packet format.
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include "fault_lines.hpp"
#include "map_case_checks.hpp"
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
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

std::string at_length(const Bytes& stream, const std::string& reason)
{
    return "byte " + std::to_string(stream.size()) + ": " + reason;
}

// A stream of `count` PCRs on the video PID `step` ticks apart, after `tables`.
Bytes timed(const Bytes& tables, std::size_t count, std::uint64_t step = 100 * millisecond)
{
    return tables + clock(video, count, step);
}

// A PAT with no program but the network's, whose absence no check would report.
Bytes PAT_alone(std::size_t continuity_counter = 0)
{
    return packet_of(0x0000, PAT_section({{0, 0x0010}}),
                     static_cast<std::uint8_t>(continuity_counter));
}

// PCRs on the video PID, a packet each, of these values.
Bytes PCRs(std::initializer_list<std::uint64_t> values)
{
    Bytes bytes;
    std::uint8_t counter = 0;
    for (const std::uint64_t value : values) {
        bytes = bytes + PCR_packet(video, value, counter++, 0);
    }
    return bytes;
}

// 0.5 s of clear PCRs on PID 0x0700, which no table names.
Bytes half_a_second_clear()
{
    Bytes bytes;
    for (std::uint8_t at = 0; at < 6; ++at) {
        bytes = bytes + PCR_packet(0x0700, millisecond * 100 * at, at, 0);
    }
    return bytes;
}

// A PCR packet of the video PID with discontinuity_indicator 1.
Bytes PCR_at_discontinuity(std::uint64_t PCR, std::uint8_t continuity_counter)
{
    return packet_bytes({.PID = video,
                         .continuity_counter = continuity_counter,
                         .adaptation_field_control = 0b11,
                         .adaptation_field_length = 7,
                         .discontinuity_indicator = true,
                         .PCR = PCR,
                         .payload = Bytes(176, 0x5A)});
}

Bytes SDT_packet(std::initializer_list<SDT_service> services, PSI_header header = {},
                 std::uint8_t continuity_counter = 0)
{
    return packet_of(0x0011, SDT_section(services, header), continuity_counter);
}

// A digital television service of "Provider" named `name`, in ASCII.
Bytes named(std::string_view name)
{
    return service_descriptor_bytes(0x01, text_bytes("Provider"), text_bytes(name));
}

// The service_name of each program, or "-" for one without a service.
std::vector<std::string> service_names(const std::vector<ca::mapped_program>& programs)
{
    std::vector<std::string> names;
    names.reserve(programs.size());
    for (const ca::mapped_program& program : programs) {
        names.push_back(program.service ? program.service->service_name : "-");
    }
    return names;
}

// Each program as PID/program_number, and whether it has a PMT.
std::vector<std::string> programs_of(const std::vector<ca::mapped_program>& programs)
{
    std::vector<std::string> listed;
    listed.reserve(programs.size());
    for (const ca::mapped_program& program : programs) {
        listed.push_back(std::to_string(program.program_map_PID) + "/" +
                         std::to_string(program.program_number) + (program.PMT ? "" : " no PMT"));
    }
    return listed;
}

// One table of the cases, in groups; each group is a few lines of bytes and the lines they give.
// NOLINTNEXTLINE(readability-function-size)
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
    Bytes syntax_indicator_0 = PAT_section({{1, PMT_1}});
    syntax_indicator_0[1] &= 0x7FU;
    Bytes CRC_32_zero = PMT_section(1, video, {}, {{0x1B, video}});
    std::fill(CRC_32_zero.end() - 4, CRC_32_zero.end(), std::uint8_t{0});
    const Bytes PMT_loops_past_end = PMT_with(Bytes{0x52, 0x05}, {{0x1B, video, {0x52, 0x03}}});
    // A private section of 2000 bytes, its table_id 0xC0, over 11 packets.
    const Bytes long_private = psi_section({.table_id = 0xC0}, Bytes(2000 - 3 - 5 - 4, 0x11));
    const Bytes private_packets = section_packets(PMT_1, long_private);
    const Bytes private_then_PMT =
        packet_of(PMT_1, Bytes{0xC0, 0xB0, 0x05, 0x00, 0x00, 0xC1, 0x00, 0x00} +
                             PMT_section(1, video, {}, {{0x1B, video}}));
    // The PAT every 12 slots, 480 ms, from slot 0 (packet 1) on, over 2 s.
    const Bytes PAT_every_480_ms = timeline(
        50, [](std::size_t slot) { return slot % 12 == 0 ? PAT_alone(slot / 12) : Bytes{}; });
    const Bytes PAT_520_ms_apart = timeline(30, [](std::size_t slot) {
        return slot == 0 || slot == 13 || slot == 25 ? PAT_alone(slot / 12) : Bytes{};
    });
    const Bytes PAT_after_500_ms = timeline(30, [](std::size_t slot) {
        return slot == 12 || slot == 24 ? PAT_alone(slot / 12) : Bytes{};
    });
    const Bytes PAT_after_540_ms = timeline(30, [](std::size_t slot) {
        return slot == 13 || slot == 25 ? PAT_alone(slot / 12) : Bytes{};
    });
    const Bytes PAT_500_ms_before_the_end =
        timeline(13, [](std::size_t slot) { return slot == 0 ? PAT_alone() : Bytes{}; });
    const Bytes PAT_520_ms_before_the_end =
        PAT_500_ms_before_the_end + PCR_packet(video, millisecond * 13 * 40, 13, 0);
    // Programs 1 and 2 on one PMT PID, their sections 520 ms apart once.
    const Bytes PMT_PID_shared = packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}) +
                                                      PMT_section(2, video, {}, {{0x1B, audio}}));
    const Bytes PMT_520_ms_apart = timeline(30, [&](std::size_t slot) {
        const auto counter = static_cast<std::uint8_t>(slot / 12);
        if (slot % 12 == 0) {
            return packet_of(0x0000, PAT_section({{1, PMT_1}, {2, PMT_1}}), counter);
        }
        Bytes PMT = PMT_PID_shared;
        PMT[3] = static_cast<std::uint8_t>(PMT[3] | counter);
        return slot == 1 || slot == 14 || slot == 26 ? PMT : Bytes{};
    });
    const Bytes ECM_stalls_period_2 = crypto_periods({0, 1, 1, 2, 3}, {5, 6, 7, 8, 9});
    const Bytes ECM_b_stalls_period_2 = crypto_periods({0, 1, 2, 3, 4}, {5, 6, 6, 7, 8});
    const Bytes ECM_stalls_two_periods = crypto_periods({0, 1, 1, 1, 2}, {5, 6, 7, 8, 9});
    // A 300-byte ECM section, its syntax short, of which the first packet alone came.
    const Bytes long_ECM = Bytes{0x80, 0x71, 0x29} + Bytes(297, 0x33);
    const Bytes ECM_with_CRC = with_crc_32(Bytes{0x80, 0xF0, 0x09, 0x01, 0x02, 0x03, 0x04, 0x05});
    Bytes ECM_with_wrong_CRC = ECM_with_CRC;
    ECM_with_wrong_CRC.back() ^= 0x01U;
    // An EMM section of 2000 bytes over 11 packets.
    const Bytes long_EMM = Bytes{0x82, 0x77, 0xCD} + Bytes(1997, 0x44);
    const Bytes EMM_packets = section_packets(EMM_a, long_EMM);
    return {
        // In time: the repetition of the PAT and the PMTs on each side of 0.5 s, between
        // sections and at the input's edges; one packet lasts 20 ms.
        {"TablesWithinHalfASecond",
         PAT_every_480_ms,
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.clock, (ca::stream_clock{.bytes = std::uint64_t{49} * 376,
                                                    .ticks = millisecond * 49 * 40}));
             EXPECT_EQ(map.bitrate, 75'200U); // 2 packets in 40 ms
             const ca::mapped_PID& PAT = *PID_of(map, 0x0000);
             EXPECT_EQ(PAT.sections.count, 5U);
             EXPECT_EQ(PAT.section_interval,
                       (ca::interval{480 * millisecond, 480 * millisecond, 480 * millisecond}));
             EXPECT_EQ(PAT.bitrate, 3'760U); // 5 packets of 100
             EXPECT_EQ(PID_of(map, video)->PCR_interval,
                       (ca::interval{40 * millisecond, 40 * millisecond, 40 * millisecond}));
             EXPECT_EQ(PID_of(map, video)->clock.PCRs, 50U);
         }},
        {"PATSectionsOverHalfASecondApart",
         PAT_520_ms_apart,
         {"byte 5076: no PAT section on PID 0x0000 for 0.520 s, over 0.500 s (3 sections in all)"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, 0x0000)->section_interval,
                       (ca::interval{480 * millisecond, 520 * millisecond, 500 * millisecond}));
         }},
        {"FirstPATAfterHalfASecond", PAT_after_500_ms, {}},
        {"FirstPATAfterMoreThanHalfASecond",
         PAT_after_540_ms,
         {"byte 5076: no PAT section on PID 0x0000 for 0.540 s, over 0.500 s (2 sections in all)"}},
        {"LastPATHalfASecondBeforeTheEnd", PAT_500_ms_before_the_end, {}},
        {"LastPATMoreThanHalfASecondBeforeTheEnd",
         PAT_520_ms_before_the_end,
         {"byte 5076: no PAT section on PID 0x0000 for 0.520 s, over 0.500 s (1 section in all)"}},
        {"PMTSectionsOverHalfASecondApartOnceForTheirPID",
         PMT_520_ms_apart,
         {"byte 5452: no PMT section on PID 0x0100 for 0.520 s, over 0.500 s (6 sections in all)"}},
        {"TableIntervalsUncheckedWithoutAClock",
         PAT_alone() + payload_packet(audio, 0) + clock(audio, 1, 0),
         {}},

        // The PCRs' steps on each side of 40 ms and of 100 ms, with and without
        // discontinuity_indicator, and a step back.
        {"PCRStepsOf40Milliseconds", PCRs({0, 40 * millisecond, 80 * millisecond}), {}},
        {"PCRStepsOver40Milliseconds",
         PCRs({0, 40 * millisecond, 80 * millisecond + 27, 120 * millisecond + 27,
               160 * millisecond + 54}),
         {"byte 376: PCRs on PID 0x0101 up to 40.001 ms apart, 2 steps over 40 ms"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(
                 PID_of(map, video)->PCR_interval,
                 (ca::interval{40 * millisecond, 40 * millisecond + 27, 40 * millisecond + 13}));
         }},
        {"PCRStepOf100Milliseconds",
         PCRs({0, 100 * millisecond}),
         {"byte 188: PCRs on PID 0x0101 up to 100.000 ms apart, 1 step over 40 ms"}},
        {"PCRStepOver100Milliseconds",
         PCRs({0, 40 * millisecond, 140 * millisecond + 1, 180 * millisecond + 1,
               300 * millisecond}),
         {"byte 376: 2 PCR steps on PID 0x0101 over 100 ms without discontinuity_indicator"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.duration, 80 * millisecond); // the long steps not counted
             EXPECT_EQ(PID_of(map, video)->PCR_interval,
                       (ca::interval{40 * millisecond, 40 * millisecond, 40 * millisecond}));
         }},
        {"PCRStepOver100MillisecondsAtADiscontinuity",
         PCRs({0}) + PCR_at_discontinuity(100 * millisecond + 1, 1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.duration, 0U);
             EXPECT_EQ(map.clock, std::nullopt);
             EXPECT_EQ(PID_of(map, video)->PCR_interval, std::nullopt);
         }},
        {"PCRStepBack",
         PCRs({40 * millisecond, 39 * millisecond}),
         {"byte 188: 1 PCR step on PID 0x0101 over 100 ms without discontinuity_indicator"}},

        // The clock.
        {"ClockOfTheLowestPIDOfEqualSpans",
         PCR_packet(audio, 0) + PCR_packet(video, 0) + PCR_packet(audio, 40 * millisecond, 1) +
             payload_packet(0x0ABC, 0) + payload_packet(0x0ABC, 0, 1) +
             PCR_packet(video, 40 * millisecond, 1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.clock, (ca::stream_clock{.bytes = 752, .ticks = 40 * millisecond}));
             EXPECT_EQ(map.bitrate, 150'400U);                 // 4 packets of 188 bytes in 40 ms
             EXPECT_EQ(PID_of(map, 0x0ABC)->bitrate, 50'133U); // 2 of the 6
         }},
        {"NoFigureInTimeWithoutPCR",
         the_PAT() + the_PAT(1) + the_PAT(2) + payload_packet(audio, 0b10) +
             payload_packet(audio, 0b11, 1) + payload_packet(audio, 0b10, 2),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(map.duration, std::nullopt);
             EXPECT_EQ(map.bitrate, std::nullopt);
             const ca::mapped_PID& PAT = *PID_of(map, 0x0000);
             EXPECT_EQ(PAT.sections.count, 3U);
             EXPECT_EQ(PAT.section_interval, std::nullopt);
             EXPECT_EQ(PAT.bitrate, std::nullopt);
             EXPECT_EQ(PID_of(map, audio)->parity_changes.count, 2U);
             EXPECT_EQ(PID_of(map, audio)->crypto_period, std::nullopt);
             EXPECT_EQ(PID_of(map, audio)->PCR_interval, std::nullopt);
         }},

        // Parity changes: '00' between two packets of one parity changes nothing, nor does a
        // packet with transport_error_indicator 1.
        {"ParityChangesAcrossClearPackets",
         timeline(8,
                  [](std::size_t slot) {
                      constexpr std::array<std::uint8_t, 8> parities{0b10, 0b00, 0b10, 0b11,
                                                                     0b00, 0b11, 0b10, 0b11};
                      if (slot == 7) {
                          return packet_bytes({.PID = audio,
                                               .transport_error_indicator = true,
                                               .transport_scrambling_control = 0b11});
                      }
                      return payload_packet(audio, parities[slot], static_cast<std::uint8_t>(slot));
                  }),
         {},
         [](const ca::stream_map& map) {
             const ca::mapped_PID& scrambled = *PID_of(map, audio);
             EXPECT_EQ(scrambled.parity_changes.count, 2U);
             EXPECT_EQ(scrambled.crypto_period,
                       (ca::interval{120 * millisecond, 120 * millisecond, 120 * millisecond}));
         }},

        // ECM renewal: ECM_a and ECM_b renewed in every period, then each of them stalling.
        {"ECMsRenewedInEveryPeriod",
         crypto_periods({0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, ECM_a)->ECM_changes, 4U);
             EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 5U);
             EXPECT_EQ(PID_of(map, ECM_a)->section_interval,
                       (ca::interval{400 * millisecond, 400 * millisecond, 400 * millisecond}));
             EXPECT_EQ(PID_of(map, audio)->parity_changes.count, 4U);
             EXPECT_EQ(PID_of(map, audio)->crypto_period,
                       (ca::interval{400 * millisecond, 400 * millisecond, 400 * millisecond}));
             EXPECT_EQ(PID_of(map, PMT_1)->sections.count, 5U);
         }},
        {"ECMStallsForOnePeriod",
         ECM_stalls_period_2,
         {"byte 11468: ECM PID 0x0500 of CA system 0x4a30 not renewed between two parity changes "
          "of PID 0x0102"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->ECM_changes, 3U); }},
        {"SecondSystemsECMStallsWhileTheFirstsIsRenewed",
         ECM_b_stalls_period_2,
         {"byte 11468: ECM PID 0x0501 of CA system 0x0b00 not renewed between two parity changes "
          "of PID 0x0102"}},
        {"ECMStallsForTwoPeriodsOneFault",
         ECM_stalls_two_periods,
         {"byte 11468: ECM PID 0x0500 of CA system 0x4a30 not renewed between two parity changes "
          "of PID 0x0102"}},
        {"ECMChangedJustBeforeTheParityChange",
         the_PAT() + the_PMT() + ECM_packet(ECM_a, 0, 0) + payload_packet(audio, 0b10) +
             ECM_packet(ECM_a, 1, 1) + payload_packet(audio, 0b11, 1) +
             payload_packet(audio, 0b10, 2),
         {"byte 1128: ECM PID 0x0500 of CA system 0x4a30 not renewed between two parity changes "
          "of PID 0x0102"}},
        {"ECMChangedJustAfterTheParityChange",
         the_PAT() + the_PMT() + ECM_packet(ECM_a, 0, 0) + payload_packet(audio, 0b10) +
             payload_packet(audio, 0b11, 1) + ECM_packet(ECM_a, 1, 1) +
             payload_packet(audio, 0b10, 2),
         {}},
        {"FirstECMAfterTheParityChangeBefore",
         the_PAT() + the_PMT() + payload_packet(audio, 0b10) + payload_packet(audio, 0b11, 1) +
             ECM_packet(ECM_a, 0, 0) + payload_packet(audio, 0b10, 2),
         {}},

        // CA message sections.
        {"CAMessageSectionCutByTheEndOfTheInput",
         the_PAT() + the_PMT() + packet_of(ECM_a, slice(long_ECM, 0, 183)),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->sections.count, 0U); }},
        {"CAMessageSectionLongerThan1024Bytes",
         the_PAT() + the_CAT() + EMM_packets,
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

        {"WholeStream",
         whole,
         {"byte 12784: no PAT section on PID 0x0000 for 6.800 s, over 0.500 s (1 section in all)",
          "byte 12784: no PMT section on PID 0x0100 for 6.600 s, over 0.500 s (1 section in all)",
          "byte 1504: PCRs on PID 0x0101 up to 100.000 ms apart, 60 steps over 40 ms"},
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
         {at_length(half_a_second_no_PAT, "no PAT on PID 0x0000 in 0.500 s of stream"),
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 5 steps over 40 ms"}},
        {"PATMissingForLessThanHalfASecond",
         timed(no_PAT, 6, 100 * millisecond - 1),
         {"byte 940: PCRs on PID 0x0101 up to 99.999 ms apart, 5 steps over 40 ms"}},
        {"PMTMissingAfterHalfASecond",
         half_a_second_no_PMT,
         {at_length(half_a_second_no_PMT,
                    "no PMT of program 0x0001 (1) on PID 0x0100 in 0.500 s of stream"),
          "byte 1504: no PAT section on PID 0x0000 for 0.800 s, over 0.500 s (1 section in all)",
          "byte 564: PCRs on PID 0x0101 up to 100.000 ms apart, 5 steps over 40 ms"}},
        {"PMTMissingForLessThanHalfASecond",
         timed(no_PMT, 5),
         {"byte 1316: no PAT section on PID 0x0000 for 0.700 s, over 0.500 s (1 section in all)",
          "byte 564: PCRs on PID 0x0101 up to 100.000 ms apart, 4 steps over 40 ms"}},
        {"ScrambledWithoutCATAfterHalfASecond",
         half_a_second_no_CAT,
         {"byte 752: transport_scrambling_control '10' on PID 0x0101, but no CAT in 0.500 s of "
          "stream",
          "byte 1880: no PAT section on PID 0x0000 for 1.000 s, over 0.500 s (1 section in all)",
          "byte 1880: no PMT section on PID 0x0100 for 0.900 s, over 0.500 s (1 section in all)",
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 5 steps over 40 ms"}},
        {"ScrambledWithoutCATForLessThanHalfASecond",
         timed(no_CAT, 5),
         {"byte 1692: no PAT section on PID 0x0000 for 0.900 s, over 0.500 s (1 section in all)",
          "byte 1692: no PMT section on PID 0x0100 for 0.800 s, over 0.500 s (1 section in all)",
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 4 steps over 40 ms"}},
        {"ECMPIDsWithoutPacketsAfterFiveSeconds",
         five_seconds,
         {at_length(five_seconds, "no packet on ECM PID 0x0500 of CA system 0x4a30 in 5.000 s"),
          at_length(five_seconds, "no packet on ECM PID 0x0501 of CA system 0x0b00 in 5.000 s"),
          "byte 10340: no PAT section on PID 0x0000 for 5.500 s, over 0.500 s (1 section in all)",
          "byte 10340: no PMT section on PID 0x0100 for 5.300 s, over 0.500 s (1 section in all)",
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 50 steps over 40 ms"}},
        {"ECMPIDsWithoutPacketsForLessThanFiveSeconds",
         timed(no_ECM, 50),
         {"byte 10152: no PAT section on PID 0x0000 for 5.400 s, over 0.500 s (1 section in all)",
          "byte 10152: no PMT section on PID 0x0100 for 5.200 s, over 0.500 s (1 section in all)",
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 49 steps over 40 ms"}},
        {"EMMPIDWithoutPacketsAfterSixtySeconds",
         sixty_seconds,
         {at_length(sixty_seconds, "no packet on EMM PID 0x0600 of CA system 0x4a30 in 60.000 s"),
          "byte 113928: no PAT section on PID 0x0000 for 60.600 s, over 0.500 s (1 section in all)",
          "byte 113928: no PMT section on PID 0x0100 for 60.400 s, over 0.500 s (1 section in all)",
          "byte 1128: PCRs on PID 0x0101 up to 100.000 ms apart, 600 steps over 40 ms"}},
        {"EMMPIDWithoutPacketsForLessThanSixtySeconds",
         timed(no_EMM, 600),
         {"byte 113740: no PAT section on PID 0x0000 for 60.500 s, over 0.500 s (1 section in all)",
          "byte 113740: no PMT section on PID 0x0100 for 60.300 s, over 0.500 s (1 section in all)",
          "byte 1128: PCRs on PID 0x0101 up to 100.000 ms apart, 599 steps over 40 ms"}},
        {"AbsenceUncheckedWithoutADuration", no_EMM + Bytes{}, {}},
        {"CAPIDReservedWhateverTheDuration",
         reserved_CA_PID,
         {at_length(reserved_CA_PID,
                    "CA_PID 0x0010 of CA system 0x4a30 is reserved for PSI and SI")}},
        {"CAPIDOfTheNullPIDIsNoECM",
         timed(the_PAT() + the_CAT() + payload_packet(EMM_a, 0) +
                   PMT_with(CA_descriptor_bytes(system_a, 0x1FFF), {{0x1B, video}}),
               61),
         {"byte 12220: no PAT section on PID 0x0000 for 6.500 s, over 0.500 s (1 section in all)",
          "byte 12220: no PMT section on PID 0x0100 for 6.200 s, over 0.500 s (1 section in all)",
          "byte 940: PCRs on PID 0x0101 up to 100.000 ms apart, 60 steps over 40 ms"},
         [](const ca::stream_map& map) { EXPECT_EQ(roles_of(map, 0x1FFF), 0); }},
        {"ScrambledWithoutCADescriptor",
         no_CA_descriptor + payload_packet(video, 0) + payload_packet(video, 0b11, 1),
         {"byte 752: scrambled packets on PID 0x0101, an elementary stream of program 0x0001 (1), "
          "and no CA "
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
              ": reserved transport_scrambling_control '01' on PID 0x0102",
          "byte 12972: no PAT section on PID 0x0000 for 6.900 s, over 0.500 s (1 section in all)",
          "byte 12972: no PMT section on PID 0x0100 for 6.700 s, over 0.500 s (1 section in all)",
          "byte 1504: PCRs on PID 0x0101 up to 100.000 ms apart, 60 steps over 40 ms"}},

        // The checks of a whole section, each naming the PID: the map reads many.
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

        // The structure of each table.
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
         the_PAT() + PMT_loops_past_end,
         {"byte 188: descriptor at byte 0 of the 2-byte descriptor area on PID 0x0100 runs past "
          "its end, descriptors from there not printed"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_with_PMT(map), (std::vector<std::uint16_t>{1}));
         }},

        // The duration.
        {"DurationCountsStepsOf100MillisecondsAtMost",
         the_PAT() + PCR_packet(video, 0) + PCR_packet(video, 100 * millisecond, 1) +
             PCR_packet(video, 300 * millisecond + 1, 2) +
             PCR_packet(video, 400 * millisecond + 1, 3),
         {"byte 376: PCRs on PID 0x0101 up to 100.000 ms apart, 2 steps over 40 ms",
          "byte 564: 1 PCR step on PID 0x0101 over 100 ms without discontinuity_indicator"},
         [](const ca::stream_map& map) { EXPECT_EQ(map.duration, 200 * millisecond); }},
        {"DurationAcrossTheWrapOfThePCR",
         the_PAT() + PCR_packet(video, ca::PCR_ticks_modulus - 50 * millisecond) +
             PCR_packet(video, 50 * millisecond, 1),
         {"byte 376: PCRs on PID 0x0101 up to 100.000 ms apart, 1 step over 40 ms"},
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
         {"byte 2444: no PAT section on PID 0x0000 for 1.300 s, over 0.500 s (1 section in all)",
          "byte 2444: no PMT section on PID 0x0100 for 1.100 s, over 0.500 s (1 section in all)",
          "byte 752: PCRs on PID 0x0101 up to 100.000 ms apart, 3 steps over 40 ms",
          "byte 1504: PCRs on PID 0x0102 up to 100.000 ms apart, 5 steps over 40 ms"},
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

        // The SDT: its services name the programs of the same service_id.
        {"ServiceNamesFromTheSDT",
         the_PAT() + the_PMT() +
             SDT_packet({{7, named("No program")},
                         {1, Bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00} +
                                 service_descriptor_bytes(0x19, text_bytes("Provider"),
                                                          text_bytes("Caf") + Bytes{0xC2, 'e'}) +
                                 named("Second descriptor")}},
                        {.bytes_3_and_4 = 0x0421, .version_number = 3}),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.SDT);
             EXPECT_EQ(map.SDT->transport_stream_id, 0x0421);
             EXPECT_EQ(map.SDT->original_network_id, 0x0001);
             EXPECT_EQ(map.SDT->version_number, 3);
             ASSERT_EQ(map.programs.size(), 1U);
             EXPECT_EQ(map.programs[0].service,
                       (ca::mapped_service{0x19, "Provider", "Caf\u00E9"}));
             EXPECT_EQ(roles_of(map, 0x0011), roles({ca::PID_role::SI}));
         }},
        {"SDTInTwoSections",
         packet_of(0x0000, PAT_section({{1, PMT_1}, {2, 0x0200}})) +
             SDT_packet({{1, named("One")}}, {.last_section_number = 1}) +
             SDT_packet({{2, named("Two")}}, {.section_number = 1, .last_section_number = 1}, 1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(service_names(map.programs), (std::vector<std::string>{"One", "Two"}));
         }},
        {"NewSDTVersion",
         the_PAT() + SDT_packet({{1, named("Old")}}) +
             SDT_packet({{1, named("New")}}, {.version_number = 1}, 1),
         {},
         [](const ca::stream_map& map) {
             ASSERT_TRUE(map.SDT);
             EXPECT_EQ(map.SDT->version_number, 1);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"New"});
         }},
        {"SDTOfAnotherTransportStreamSkipped",
         the_PAT() + SDT_packet({{1, named("Other")}}, {.table_id = 0x46, .bytes_3_and_4 = 2}),
         {},
         [](const ca::stream_map& map) {
             EXPECT_FALSE(map.SDT);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},
        {"BATAndStuffingOnTheSDTPIDSkipped",
         the_PAT() +
             packet_of(0x0011, psi_section({.table_id = 0x4A}, Bytes{0xF0, 0x00, 0xF0, 0x00}) +
                                   psi_section({.table_id = 0x72}, Bytes(20, 0xFF))) +
             SDT_packet({{1, named("Actual")}}, {}, 1),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"Actual"});
         }},
        {"OtherTableOnTheSDTPID",
         the_PAT() + packet_of(0x0011, psi_section({.table_id = 0x40}, Bytes{0xF0, 0x00})),
         {"byte 188: table_id 0x40 on PID 0x0011 is not 0x42, section dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.SDT); }},
        {"ServiceLoopPastItsEnd",
         the_PAT() + packet_of(0x0011, psi_section({.table_id = 0x42},
                                                   Bytes{0x00, 0x01, 0xFF, 0x00, 0x01, 0xFC, 0x80,
                                                         0x03, 0x48, 0x01})),
         {"byte 188: service loop entry at byte 0 of the 7-byte loop on PID 0x0011 runs past its "
          "end, section "
          "dropped"},
         [](const ca::stream_map& map) { EXPECT_FALSE(map.SDT); }},
        {"ServiceDescriptorPastItsLoop",
         the_PAT() + SDT_packet({{1, Bytes{0x48, 0x09, 0x01}}}),
         {"byte 188: descriptor at byte 0 of the 3-byte descriptor area on PID 0x0011 runs past "
          "its end, "
          "descriptors from there not printed"},
         [](const ca::stream_map& map) {
             EXPECT_TRUE(map.SDT);
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},
        {"ServiceWithoutAServiceDescriptor",
         the_PAT() + SDT_packet({{1, Bytes{0x0A, 0x04, 'e', 'n', 'g', 0x00}}}),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(service_names(map.programs), std::vector<std::string>{"-"});
         }},

        // DVB's PIDs of service information.
        {"SIPIDsHaveTheirRole",
         the_PAT() + payload_packet(0x0010, 0) + payload_packet(0x0012, 0) +
             payload_packet(0x001F, 0) + payload_packet(0x0020, 0),
         {},
         [](const ca::stream_map& map) {
             using enum ca::PID_role;
             EXPECT_EQ(roles_of(map, 0x0010), roles({NIT, SI}));
             EXPECT_EQ(roles_of(map, 0x0012), roles({SI}));
             EXPECT_EQ(roles_of(map, 0x001F), roles({SI}));
             EXPECT_EQ(roles_of(map, 0x0020), 0);
         }},

        // PMTs that no program of the PAT is.
        {"PMTsNoPATLists",
         the_PAT() +
             packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}) +
                                  PMT_section(9, 0x0901, {}, {{0x1B, 0x0901}})) +
             packet_of(0x0300, PMT_section(3, 0x0301, CA_descriptor_bytes(system_a, 0x0302),
                                           {{0x1B, 0x0301}})) +
             SDT_packet({{3, named("Three")}}) + half_a_second_clear(),
         {"byte 1880: no PAT section on PID 0x0000 for 1.000 s, over 0.500 s (1 section in all)",
          "byte 1880: no PMT section on PID 0x0100 for 0.900 s, over 0.500 s (2 sections in all)",
          "byte 940: PCRs on PID 0x0700 up to 100.000 ms apart, 5 steps over 40 ms"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_of(map.programs), std::vector<std::string>{"256/1"});
             EXPECT_EQ(programs_of(map.unlisted_programs),
                       (std::vector<std::string>{"256/9", "768/3"}));
             EXPECT_EQ(service_names(map.unlisted_programs),
                       (std::vector<std::string>{"-", "Three"}));
             using enum ca::PID_role;
             EXPECT_EQ(roles_of(map, 0x0300), roles({PMT}));
             EXPECT_EQ(roles_of(map, 0x0301), 0); // neither PCR nor ES
             EXPECT_EQ(roles_of(map, 0x0302), 0); // no ECM, and not checked for packets
         }},
        {"PMTsWithoutAPAT",
         packet_of(0x0300, PMT_section(5, 0x0301, {}, {{0x1B, 0x0301}})) +
             packet_of(0x0200, PMT_section(4, 0x0201, {}, {{0x1B, 0x0201}}) +
                                   PMT_section(2, 0x0202, {}, {{0x1B, 0x0202}})) +
             half_a_second_clear(),
         {"byte 1504: no PAT on PID 0x0000 in 0.500 s of stream",
          "byte 564: PCRs on PID 0x0700 up to 100.000 ms apart, 5 steps over 40 ms"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(programs_of(map.unlisted_programs),
                       (std::vector<std::string>{"512/2", "512/4", "768/5"}));
         }},

        // Framing and sync.
        {"SyncLostDropsEverySectionInProgress",
         packet_of(PMT_1, slice(PMT_section(1, video, Bytes(200, 0xAA), {}), 0, 183)) +
             Bytes{0x00} + the_PAT(),
         {"byte 188: lost sync: 0x00 where the sync byte 0x47 was due"}},
    };
}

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

INSTANTIATE_TEST_SUITE_P(Cases, StreamMap, testing::ValuesIn(map_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(RepeatedPackets, StreamMap, testing::ValuesIn(repeated_packet_cases()),
                         case_name);

// The bytes in no unit, after "bytes" in JSON and on the stream line when there are any, with a
// hint once they are more than half of the input.
TEST(StreamMapSkipped, CountsTheBytesInNoUnitAndHintsWhenTheyAreMost)
{
    struct Skipped_case {
        Bytes stream;
        std::string JSON_members;
        std::string stream_line;
    };
    for (const Skipped_case& c : std::vector<Skipped_case>{
             {the_PAT(), R"("bytes":188,"skipped":0,"packets":1,)",
              "stream: 188-byte packets, 188 bytes, 1 packet, duration unknown (no PID with two "
              "PCRs: nothing timed or checked in time), bitrate unknown"},
             {the_PAT() + Bytes(10, 0x47), R"("bytes":198,"skipped":10,"packets":1,)",
              "stream: 188-byte packets, 198 bytes, 10 skipped, 1 packet, duration unknown (no PID "
              "with two PCRs: nothing timed or checked in time), "
              "bitrate unknown"},
             {the_PAT() + Bytes(188, 0x00), R"("bytes":376,"skipped":188,"packets":1,)",
              "stream: 188-byte packets, 376 bytes, 188 skipped, 1 packet, duration unknown (no "
              "PID with two PCRs: nothing timed or checked in time), "
              "bitrate unknown"},
             {the_PAT() + Bytes(189, 0x00), R"("bytes":377,"skipped":189,"packets":1,)",
              "stream: 188-byte packets, 377 bytes, 189 skipped (not a transport stream, or "
              "another packet size?), 1 packet, duration unknown (no PID with two PCRs: nothing "
              "timed or checked in time), bitrate unknown"},
         }) {
        SCOPED_TRACE(c.stream_line);

        const Mapped mapped = map_of(c.stream, 100);
        const std::string text =
            output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

        EXPECT_NE(mapped.json.find(c.JSON_members), std::string::npos) << mapped.json;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.stream_line);
    }
}

// The map reads many PIDs, and its words of every fault on one name it; the scan's section checks
// leave PID 0x0001 unsaid. A framing fault, or a datagram's, is on none.
TEST(MapFaultWords, NameThePIDOfEveryFaultThatHasOne)
{
    using enum ca::fault_kind;
    const std::vector<ca::fault_kind> on_no_PID{
        sync_lost,     short_tail,       datagram_not_transport_stream, datagram_not_RTP,
        RTP_duplicate, RTP_packets_lost, RTP_sequence_restart,          RTP_out_of_order,
        input_stalled,
    };
    const std::vector<ca::fault_kind> section_checks{
        wrong_table_id,        section_syntax_indicator_0, section_length_too_small,
        wrong_crc_32,          descriptor_past_area,       program_loop_past_end,
        program_info_past_end, service_loop_past_end,
    };
    const auto among = [](const std::vector<ca::fault_kind>& kinds, ca::fault_kind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    for (const ca::fault_kind_row& row : ca::fault_kinds) {
        const ca::fault_kind kind = row.kind;
        SCOPED_TRACE(row.name);
        if (among(on_no_PID, kind)) {
            continue;
        }
        const ca::fault fault{.kind = kind, .PID = 0x0123, .value = 2, .reference = 1};

        EXPECT_NE(reason_of(fault, ca::PID_in_reason::always).find("PID 0x0123"), std::string::npos)
            << reason_of(fault, ca::PID_in_reason::always);
        EXPECT_EQ(reason_of(fault).find("PID 0x0123") == std::string::npos,
                  among(section_checks, kind))
            << reason_of(fault);
    }
}

// The line that ends the map's text: each kind once, in the order it first came.
TEST(FaultSummary, CountsEachKindInTheOrderItFirstCame)
{
    using enum ca::fault_kind;
    struct Summary_case {
        std::vector<ca::fault_kind> kinds;
        std::string line;
    };
    for (const Summary_case& c : std::vector<Summary_case>{
             {{}, ""},
             {{continuity_counter, PAT_missing, continuity_counter, continuity_counter},
              "faults: 3 continuity_counter, 1 PAT_missing\n"},
             {{service_loop_past_end, sync_lost, service_loop_past_end},
              "faults: 2 service_loop_past_end, 1 sync_lost\n"},
         }) {
        SCOPED_TRACE(c.line);
        ca::fault_summary summary{};
        for (const ca::fault_kind kind : c.kinds) {
            ca::count_fault(summary, ca::fault{.kind = kind});
        }

        EXPECT_EQ(output_of([&](std::FILE* out) { ca::print_fault_summary(summary, out); }),
                  c.line);
    }
}

// The text shows every figure in time, those of PIDs that no line of a table shows too.
TEST(StreamMapText, ShowsTheFiguresInTimeOfEveryPID)
{
    const Bytes stream = PCR_packet(audio, 0) + PCR_packet(video, 0) +
                         PCR_packet(audio, 40 * millisecond, 1) + payload_packet(0x0ABC, 0b10) +
                         payload_packet(0x0ABC, 0b11, 1) + PCR_packet(video, 40 * millisecond, 1);

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(map_of(stream, 1000).map, out); });

    EXPECT_TRUE(text.starts_with("stream: 188-byte packets, 1128 bytes, 6 packets, duration "
                                 "0.040 s from the PCRs, bitrate 150400 bit/s\n"));
    EXPECT_NE(text.find("PCRs, sections and changes the lines above leave out:\n"
                        "  0x0101: 2 PCRs every 40.000/40.000/40.000 ms (min/mean/max)\n"
                        "  0x0102: 2 PCRs every 40.000/40.000/40.000 ms (min/mean/max)\n"
                        "  0x0abc: 1 parity change\n"),
              std::string::npos);
    EXPECT_NE(text.find("0x0abc        2                 0        0         0        1        1 "
                        "      50133  -\n"),
              std::string::npos);
}

// The map's text and JSON name the CA systems, the streams' kinds and the programs' services, and
// list the programs no PAT lists; a CA_PID of 0x1FFF counts nothing.
class StreamMapNames : public testing::Test {
  protected:
    static Bytes stream()
    {
        const Bytes Viaccess_ECM = CA_descriptor_bytes(0x0500, 0x0600);
        const Bytes teletext{0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00};
        // "Café", a line break and "Info" from "Prov" in the default table.
        const Bytes name = text_bytes("Caf") + Bytes{0xC2, 'e', 0x8A} + text_bytes("Info");
        return packet_of(0x0000, PAT_section({{0x2263, PMT_1}})) +
               packet_of(0x0001, CAT_section(CA_descriptor_bytes(0x1811, 0x1FFF))) +
               packet_of(PMT_1, PMT_section(0x2263, video, Viaccess_ECM,
                                            {{0x1B, video,
                                              CA_descriptor_bytes(0x0500, 0x0601) +
                                                  CA_descriptor_bytes(0x0500, 0x0601) +
                                                  CA_descriptor_bytes(0x1811, 0x1FFF)},
                                             {0x06, audio, teletext},
                                             {0x06, 0x0103}})) +
               packet_of(0x0300, PMT_section(3, 0x0301, {}, {{0x24, 0x0301}})) +
               packet_of(0x0011, SDT_section({{0x2263, service_descriptor_bytes(
                                                           0x01, text_bytes("Prov"), name)}})) +
               payload_packet(0x0600, 0);
    }
};

TEST_F(StreamMapNames, InText)
{
    const Bytes bytes = stream();
    const Mapped mapped = map_of(bytes, bytes.size());

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

    EXPECT_EQ(
        text,
        "stream: 188-byte packets, 1128 bytes, 6 packets, duration unknown (no PID with two PCRs: "
        "nothing timed or checked in time), bitrate unknown\n"
        "PAT: transport_stream_id 0x0001, version_number 0, 1 program, 1 section\n"
        "CAT: version_number 0, 1 section\n"
        "  EMM PID 0x1fff, CA_system_ID 0x1811 (Nagravision): none, 0x1fff meaning no EMM\n"
        "SDT: transport_stream_id 0x0001, original_network_id 0x0001, version_number 0\n"
        "program 0x2263 (8803) \"Caf\u00E9 Info\" from \"Prov\": PMT PID 0x0100, "
        "version_number 0, 1 section; PCR_PID 0x0101, 0 PCRs\n"
        "  ECM PID 0x0600, CA_system_ID 0x0500 (Viaccess), program level: 1 packet, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x0601, CA_system_ID 0x0500 (Viaccess), stream 0x0101: 0 packets, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x0601, CA_system_ID 0x0500 (Viaccess), stream 0x0101: 0 packets, 0 "
        "sections, 0 changes\n"
        "  ECM PID 0x1fff, CA_system_ID 0x1811 (Nagravision), stream 0x0101: none, 0x1fff "
        "meaning no ECM\n"
        "  stream 0x0101, stream_type 0x1b (AVC video): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems 0x0500 (Viaccess) with ECM PIDs 0x0600 0x0601, 0x1811 (Nagravision) "
        "with no ECM PID\n"
        "  stream 0x0102, stream_type 0x06 (teletext): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems 0x0500 (Viaccess) with ECM PID 0x0600\n"
        "  stream 0x0103, stream_type 0x06: 0 packets, 0 clear, 0 even, 0 odd; CA systems "
        "0x0500 (Viaccess) with ECM PID 0x0600\n"
        "programs no PAT lists:\n"
        "program 0x0003 (3): PMT PID 0x0300, version_number 0, 1 section; PCR_PID 0x0301\n"
        "  stream 0x0301, stream_type 0x24 (HEVC video): 0 packets, 0 clear, 0 even, 0 odd; "
        "CA systems none\n"
        "PIDs nothing refers to: none\n"
        "PID     packets  transport_errors    clear  reserved     even      odd     bitrate  "
        "roles\n"
        "0x0000        1                 0        1         0        0        0           -  PAT\n"
        "0x0001        1                 0        1         0        0        0           -  CAT\n"
        "0x0011        1                 0        1         0        0        0           -  SI\n"
        "0x0100        1                 0        1         0        0        0           -  PMT\n"
        "0x0101        0                 0        0         0        0        0           -  PCR "
        "ES\n"
        "0x0102        0                 0        0         0        0        0           -  ES\n"
        "0x0103        0                 0        0         0        0        0           -  ES\n"
        "0x0300        1                 0        1         0        0        0           -  PMT\n"
        "0x0600        1                 0        1         0        0        0           -  ECM\n"
        "0x0601        0                 0        0         0        0        0           -  "
        "ECM\n");
}

TEST_F(StreamMapNames, InJSON)
{
    const Bytes bytes = stream();
    const Mapped mapped = map_of(bytes, bytes.size());

    for (const char* member : {
             R"("CAT":{"version_number":0,"CA":[{"CA_system_ID":6161,"CA_system_name":)"
             R"("Nagravision","CA_PID":8191,"private_data":""}]},)"
             R"("SDT":{"transport_stream_id":1,"original_network_id":1,"version_number":0},)"
             R"("programs":[{"program_number":8803,"program_map_PID":256,"PMT":)",
             R"("streams":[{"stream_type":27,"kind":"AVC video","elementary_PID":257,)",
             R"({"stream_type":6,"kind":"teletext","elementary_PID":258,)",
             R"({"stream_type":6,"kind":null,"elementary_PID":259,"CA":[]}]},)"
             R"("service":{"service_type":1,"provider_name":"Prov","service_name":"Café\nInfo"}}],)"
             R"("unlisted_programs":[{"program_number":3,"program_map_PID":768,"PMT":)"
             R"({"version_number":0,"PCR_PID":769,"CA":[],"streams":[{"stream_type":36,)"
             R"("kind":"HEVC video","elementary_PID":769,"CA":[]}]},"service":null}],"PIDs":)",
             R"({"PID":17,"roles":["SI"],)",
         }) {
        EXPECT_NE(mapped.json.find(member), std::string::npos) << member;
    }
}

// No byte of a service name moves or recolours a terminal: in text each control character, C0,
// DEL or C1 (U+009B being CSI), is one U+FFFD; JSON escapes C0 as it must and keeps the others.
TEST(StreamMapServiceName, ShowsEachControlCharacterInTextAsAReplacement)
{
    // UTF-8 (selector 0x15): "A", ESC "[1m", "B", U+009B "2J", DEL, "C".
    const Bytes name = Bytes{0x15, 'A', 0x1B, '[', '1', 'm', 'B', 0xC2, 0x9B, '2', 'J', 0x7F, 'C'};
    const Bytes bytes =
        packet_of(0x0000, PAT_section({{0x2263, PMT_1}})) +
        packet_of(PMT_1, PMT_section(0x2263, video, {}, {{0x1B, video}})) +
        packet_of(
            0x0011,
            SDT_section({{0x2263, service_descriptor_bytes(0x01, text_bytes("Prov"), name)}}));
    const Mapped mapped = map_of(bytes, bytes.size());

    const std::string text =
        output_of([&](std::FILE* out) { ca::print_stream_map(mapped.map, out); });

    EXPECT_NE(text.find("program 0x2263 (8803) \"A\uFFFD[1mB\uFFFD2J\uFFFDC\" from \"Prov\": "),
              std::string::npos)
        << text;
    EXPECT_NE(mapped.json.find("\"service_name\":\"A\\u001b[1mB\xC2\x9B"
                               "2J\x7F"
                               "C\""),
              std::string::npos)
        << mapped.json;
}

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
