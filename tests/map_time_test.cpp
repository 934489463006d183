// The map in time: the repetition of the PAT and the PMTs, the steps of the PCRs, the clock and
// the bitrates it gives, and the duration.
#include <conditional_access/stream_clock.hpp>
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// A PAT with no program but the network's, whose absence no check would report.
Bytes PAT_alone(std::size_t continuity_counter = 0)
{
    // The parameter is a std::size_t so that callers can pass slot / 12 as it is. The highest slot
    // that sends a PAT here is 48, which gives 4, so the cast loses nothing.
    return packet_of(0x0000, PAT_section({{0, 0x0010}}),
                     static_cast<std::uint8_t>(continuity_counter));
}

// PCRs on the video PID, a packet each, of these values.
Bytes PCRs(std::initializer_list<std::uint64_t> values)
{
    Bytes bytes;
    std::uint8_t counter = 0;
    for (const std::uint64_t value : values) {
        // The counter rises with each PCR, so the only faults in the stream are those of the
        // values. The value at index n lies at byte n * 188: a report at byte 376 is about the
        // third.
        bytes += PCR_packet(video, value, counter++, 0);
    }
    return bytes;
}

// A PCR packet of the video PID with discontinuity_indicator 1.
Bytes PCR_at_discontinuity(std::uint64_t PCR, std::uint8_t continuity_counter)
{
    // The adaptation field's 7 bytes are one of flags and six of PCR. With 4 header bytes and the
    // length byte, 4 + 1 + 7 + 176 fills the 188-byte packet exactly, so a change to one size
    // needs a change to the other.
    return packet_bytes({.PID = video,
                         .continuity_counter = continuity_counter,
                         .adaptation_field_control = 0b11,
                         .adaptation_field_length = 7,
                         .discontinuity_indicator = true,
                         .PCR = PCR,
                         .payload = Bytes(176, 0x5A)});
}

// Programs 1 and 2 on one PMT PID, their sections 520 ms apart once.
Bytes PMT_520_ms_apart()
{
    const Bytes PMT_PID_shared = packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}}) +
                                                      PMT_section(2, video, {}, {{0x1B, audio}}));
    // A slot is 40 ms and two packets: a PCR packet, then the one returned here. The PMTs in slots
    // 1, 14 and 26 are packets 3, 29 and 53, at 60, 580 and 1060 ms, so the gaps are 520 and 480
    // ms. The PAT's slots 0, 12 and 24 avoid them, as a slot takes only one table packet.
    return timeline(30, [&](std::size_t slot) {
        const auto counter = static_cast<std::uint8_t>(slot / 12);
        if (slot % 12 == 0) {
            return packet_of(0x0000, PAT_section({{1, PMT_1}, {2, PMT_1}}), counter);
        }
        Bytes PMT = PMT_PID_shared;
        // The low four bits of packet byte 3 are the continuity_counter. They are 0 in the shared
        // packet, so OR sets them and leaves the scrambling and adaptation bits alone. Slots 1, 14
        // and 26 give 0, 1 and 2.
        PMT[3] = static_cast<std::uint8_t>(PMT[3] | counter);
        return slot == 1 || slot == 14 || slot == 26 ? PMT : Bytes{};
    });
}

// The repetition of the PAT and the PMTs on each side of 0.5 s, between sections and at the
// input's edges; one packet lasts 20 ms.
std::vector<Map_case> table_interval_cases()
{
    // The PAT every 12 slots, 480 ms, from slot 0 (packet 1) on, over 2 s.
    const Bytes PAT_every_480_ms = timeline(
        50, [](std::size_t slot) { return slot % 12 == 0 ? PAT_alone(slot / 12) : Bytes{}; });
    // The PATs are packets 1, 27 and 51, at 20, 540 and 1020 ms. The limit is passed only at a PCR
    // packet: packet 26, at 520 ms, is exactly 500 ms after the first PAT, so the report comes
    // with packet 28, at byte 28 * 188 = 5264.
    const Bytes PAT_520_ms_apart = timeline(30, [](std::size_t slot) {
        return slot == 0 || slot == 13 || slot == 25 ? PAT_alone(slot / 12) : Bytes{};
    });
    // Slot 12 puts the first PAT in packet 25, at exactly 500 ms from the start, which is still
    // within the limit.
    const Bytes PAT_after_500_ms = timeline(30, [](std::size_t slot) {
        return slot == 12 || slot == 24 ? PAT_alone(slot / 12) : Bytes{};
    });
    // Slot 13 puts the first PAT in packet 27, at 540 ms. The PCR of packet 26 already reads 520
    // ms, hence the report at byte 26 * 188 = 4888.
    const Bytes PAT_after_540_ms = timeline(30, [](std::size_t slot) {
        return slot == 13 || slot == 25 ? PAT_alone(slot / 12) : Bytes{};
    });
    const Bytes PAT_500_ms_before_the_end =
        timeline(13, [](std::size_t slot) { return slot == 0 ? PAT_alone() : Bytes{}; });
    // The added PCR is packet 26, at 520 ms. The PAT was packet 1, at 20 ms, so the last time the
    // clock gives is exactly 500 ms after it, and no report is expected.
    const Bytes PAT_520_ms_before_the_end =
        PAT_500_ms_before_the_end + PCR_packet(video, millisecond * 13 * 40, 13, 0);
    return {
        {"TablesWithinHalfASecond",
         PAT_every_480_ms,
         {},
         [](const ca::stream_map& map) {
             // Fifty PCRs make 49 steps, each of two packets (376 bytes) and 40 ms. The clock runs
             // from the first PCR to the last, so what follows the last PCR is not in it.
             EXPECT_EQ(map.clock, (ca::stream_clock{.bytes = std::uint64_t{49} * 376,
                                                    .ticks = millisecond * 49 * 40}));
             EXPECT_EQ(map.bitrate, 75'200U); // 2 packets in 40 ms
             const ca::mapped_PID& PAT = *PID_of(map, 0x0000);
             EXPECT_EQ(PAT.sections.count, 5U);
             EXPECT_EQ(PAT.section_interval,
                       (ca::interval{480 * millisecond, 480 * millisecond, 480 * millisecond}));
             // A PID's bitrate is its share of the packets: 75,200 * 5 / 100 = 3,760.
             EXPECT_EQ(PAT.bitrate, 3'760U); // 5 packets of 100
             EXPECT_EQ(PID_of(map, video)->PCR_interval,
                       (ca::interval{40 * millisecond, 40 * millisecond, 40 * millisecond}));
             EXPECT_EQ(PID_of(map, video)->clock.PCRs, 50U);
         }},
        {"PATSectionsOverHalfASecondApart",
         PAT_520_ms_apart,
         {"byte 5264: no PAT section on PID 0x0000 for more than 0.500 s since 0.020 s"},
         [](const ca::stream_map& map) {
             // The interval holds the shortest, the longest and the mean gap, in that order: (520
             // + 480) / 2 = 500 ms.
             EXPECT_EQ(PID_of(map, 0x0000)->section_interval,
                       (ca::interval{480 * millisecond, 520 * millisecond, 500 * millisecond}));
         }},
        {"FirstPATAfterHalfASecond", PAT_after_500_ms, {}},
        {"FirstPATAfterMoreThanHalfASecond",
         PAT_after_540_ms,
         {"byte 4888: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s"}},
        {"LastPATHalfASecondBeforeTheEnd", PAT_500_ms_before_the_end, {}},
        {"LastPATMoreThanHalfASecondBeforeTheEnd", PAT_520_ms_before_the_end, {}},
        {"PMTSectionsOverHalfASecondApartOnceForTheirPID",
         PMT_520_ms_apart(),
         {"byte 5640: no PMT section on PID 0x0100 for more than 0.500 s since 0.060 s"}},
        {"TableIntervalsUncheckedWithoutAClock",
         PAT_alone() + numbered(payload_packet(audio, 0) + clock(audio, 1, 0)),
         {}},
    };
}

// The PCRs' steps on each side of 40 ms and of 100 ms, with and without discontinuity_indicator,
// and a step back.
std::vector<Map_case> PCR_step_cases()
{
    return {
        {"PCRStepsOf40Milliseconds", PCRs({0, 40 * millisecond, 80 * millisecond}), {}},
        {"PCRStepsOver40Milliseconds",
         PCRs({0, 40 * millisecond, 80 * millisecond + 27, 120 * millisecond + 27,
               160 * millisecond + 54}),
         {},
         [](const ca::stream_map& map) {
             // The steps are 40 ms, 40 ms + 27 ticks, 40 ms and 40 ms + 27 ticks. The mean of the
             // excess is 54 / 4 = 13.5 ticks, cut to 13. Steps over 40 ms but not over 100 ms show
             // up only here, not in a report.
             EXPECT_EQ(
                 PID_of(map, video)->PCR_interval,
                 (ca::interval{40 * millisecond, 40 * millisecond + 27, 40 * millisecond + 13}));
         }},
        {"PCRStepOf100Milliseconds", PCRs({0, 100 * millisecond}), {}},
        {"PCRStepOver100Milliseconds",
         PCRs({0, 40 * millisecond, 140 * millisecond + 1, 180 * millisecond + 1,
               300 * millisecond}),
         {"byte 376: PCR on PID 0x0101 100.001 ms after the one before, without "
          "discontinuity_indicator",
          "byte 752: PCR on PID 0x0101 120.000 ms after the one before, without "
          "discontinuity_indicator"},
         [](const ca::stream_map& map) {
             // Only the two steps of 40 ms count. The reported steps are 100 ms plus one tick and
             // 120 ms minus one tick; their printed values, 100.001 and 120.000, are rounded up,
             // so a step one tick over the limit does not read as 100.000.
             EXPECT_EQ(map.duration, 80 * millisecond); // the long steps not counted
             EXPECT_EQ(PID_of(map, video)->PCR_interval,
                       (ca::interval{40 * millisecond, 40 * millisecond, 40 * millisecond}));
         }},
        {"PCRStepOver100MillisecondsAtADiscontinuity",
         PCRs({0}) + PCR_at_discontinuity(100 * millisecond + 1, 1),
         {},
         [](const ca::stream_map& map) {
             // Two PCRs came but their only step is left out, so the duration is 0 and not
             // unknown, as it is with a single PCR. With no step counted there is no clock and no
             // interval either.
             EXPECT_EQ(map.duration, 0U);
             EXPECT_EQ(map.clock, std::nullopt);
             EXPECT_EQ(PID_of(map, video)->PCR_interval, std::nullopt);
         }},
        {"PCRStepBack",
         PCRs({40 * millisecond, 39 * millisecond}),
         {"byte 188: PCR on PID 0x0101 went back from the one before, without "
          "discontinuity_indicator"}},
    };
}

// The clock that times the stream, and what it leaves unknown when there is none.
std::vector<Map_case> clock_cases()
{
    return {
        {"ClockOfTheLowestPIDOfEqualSpans",
         PCR_packet(audio, 0) + PCR_packet(video, 0) + PCR_packet(audio, 40 * millisecond, 1) +
             payload_packet(0x0ABC, 0) + payload_packet(0x0ABC, 0, 1) +
             PCR_packet(video, 40 * millisecond, 1),
         {},
         [](const ca::stream_map& map) {
             // Both PIDs span 40 ms, and the byte count shows which was taken: video's PCRs are in
             // packets 1 and 5, 4 * 188 = 752 bytes apart, while audio's, in packets 0 and 2,
             // would give 376. The lower PID wins although the other's PCRs came first.
             EXPECT_EQ(map.clock, (ca::stream_clock{.bytes = 752, .ticks = 40 * millisecond}));
             EXPECT_EQ(map.bitrate, 150'400U);                 // 4 packets of 188 bytes in 40 ms
             // 150,400 * 2 / 6 = 50,133.3, cut to a whole number. The share is taken of all six
             // packets, not of the four that the clock spans.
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
             // Scrambling controls '10', '11', '10' change parity twice. Counts need no clock and
             // are still given, while a figure that needs time is left empty and not set to 0.
             EXPECT_EQ(PID_of(map, audio)->parity_changes.count, 2U);
             EXPECT_EQ(PID_of(map, audio)->crypto_period, std::nullopt);
             EXPECT_EQ(PID_of(map, audio)->PCR_interval, std::nullopt);
         }},
    };
}

// The duration: the steps of 100 ms at most of the PID whose PCRs span the longest.
std::vector<Map_case> duration_cases()
{
    // Steps are summed within one PID, and the longest sum wins; PIDs are not added up. In the
    // last case four video PCRs give 300 ms and six audio PCRs 500 ms, so the result is 500. In
    // the wrap case the value falls from 50 ms below the modulus to 50 ms, which is a step forward
    // of 100 ms and not a step back.
    return {
        {"DurationCountsStepsOf100MillisecondsAtMost",
         the_PAT() + PCR_packet(video, 0) + PCR_packet(video, 100 * millisecond, 1) +
             PCR_packet(video, 300 * millisecond + 1, 2) +
             PCR_packet(video, 400 * millisecond + 1, 3),
         {"byte 564: PCR on PID 0x0101 200.001 ms after the one before, without "
          "discontinuity_indicator"},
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
    };
}

INSTANTIATE_TEST_SUITE_P(Time, StreamMap,
                         testing::ValuesIn(joined({table_interval_cases(), PCR_step_cases(),
                                                   clock_cases(), duration_cases()})),
                         case_name);

} // namespace
