// The alarms of the map while it reads: each gap watched on each side of its limit, on the time
// base of the PCRs (a slot of the timeline lasts 40 ms, its PCR first); continuity and transport
// errors on every PID; a service that goes clear; the PCR checks of the PCR_PIDs alone; and the
// limits set by the caller.
#include <conditional_access/stream_clock.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/watched_conditions.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// The tables at places 0, 1 and 2 of every ten slots (a PAT, a PMT and a CAT every 400 ms), but
// the PAT when `PAT` is false; `packet` at the others.
Bytes with_tables(std::size_t slot, const Bytes& packet, bool PAT = true)
{
    switch (slot % 10) {
    case 0:
        return PAT ? the_PAT() : packet;
    case 1:
        return the_PMT();
    case 2:
        return the_CAT();
    default:
        return packet;
    }
}

// A limit of the caller's.
ca::watch_limits limited(ca::watched condition, std::optional<std::uint64_t> limit)
{
    ca::watch_limits limits;
    limits.ticks[static_cast<std::size_t>(condition)] = limit;
    return limits;
}

const auto no_check = [](const ca::stream_map&) {};

bool among(std::size_t slot, std::initializer_list<std::size_t> slots)
{
    return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// An ECM of `PID` with `key`.
Bytes ECM(std::uint16_t PID, std::uint8_t key = 1)
{
    return ECM_packet(PID, key, 0);
}

// The tables; at place 3 of every ten an ECM on ECM_a and at place 4 one on ECM_b, renewed every
// ten slots when `renewed`; the audio at the others, scrambled with `scrambling`.
Bytes scrambled_service(std::size_t slot, bool renewed, std::uint8_t scrambling)
{
    const auto key = static_cast<std::uint8_t>(renewed ? slot / 10 : 1);
    switch (slot % 10) {
    case 3:
        return ECM(ECM_a, key);
    case 4:
        return ECM(ECM_b, key);
    default:
        return with_tables(slot, payload_packet(audio, scrambling));
    }
}

// A clear packet of the audio starting a PES packet with a PTS.
Bytes PES_start()
{
    return packet_bytes({.PID = audio,
                         .payload_unit_start_indicator = true,
                         .payload = Bytes{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80, 0x80, 0x05,
                                          0x21, 0x00, 0x01, 0x00, 0x01}});
}

std::vector<Map_case> table_gap_cases()
{
    return {
        // The PAT at 0.02 s, 0.58 s and 0.82 s: found at the first point past its deadline.
        {"PATAfterAGapOf560Milliseconds",
         timeline(
             30,
             [](std::size_t slot) {
                 return with_tables(slot, among(slot, {0, 14, 20}) ? the_PAT() : Bytes{}, false);
             }),
         {"byte 5264: no PAT section on PID 0x0000 for more than 0.500 s since 0.020 s"}},
        // No PAT before 0.62 s: the gap open at the input's start measured from the first point.
        {"PATFirstAfter620Milliseconds",
         timeline(30,
                  [](std::size_t slot) {
                      return with_tables(slot, among(slot, {15, 25}) ? the_PAT() : Bytes{}, false);
                  }),
         {"byte 4888: no PAT section on PID 0x0000 for more than 0.500 s since 0.000 s"}},
        // The SDT every 2 s, or once after 2.04 s.
        {"SDTWithinTwoSeconds",
         timeline(105,
                  [](std::size_t slot) {
                      return with_tables(slot, slot % 50 == 3 ? packet_of(0x0011, SDT_section({}))
                                                              : Bytes{});
                  }),
         {}},
        {"SDTAfterMoreThanTwoSeconds",
         timeline(105,
                  [](std::size_t slot) {
                      return with_tables(slot, among(slot, {3, 54, 103})
                                                   ? packet_of(0x0011, SDT_section({}))
                                                   : Bytes{});
                  }),
         {"byte 20304: no SDT section on PID 0x0011 for more than 2.000 s since 0.140 s"}},
        // Limits of the caller's: the PAT unchecked, or within 300 ms.
        {"PATUncheckedWithItsLimitOff",
         timeline(40, [](std::size_t slot) { return with_tables(slot, {}, slot < 10); }),
         {},
         no_check,
         limited(ca::watched::PAT, std::nullopt)},
        {"PATEvery400MillisecondsOverALimitOf300",
         timeline(20, [](std::size_t slot) { return with_tables(slot, {}); }),
         {"byte 3384: no PAT section on PID 0x0000 for more than 0.300 s since 0.020 s",
          "byte 7144: no PAT section on PID 0x0000 for more than 0.300 s since 0.420 s"},
         no_check,
         limited(ca::watched::PAT, 300 * millisecond)},
    };
}

std::vector<Map_case> ECM_gap_cases()
{
    return {
        // ECM_a every 480 ms, or once after 520 ms; ECM_b never, and so not watched.
        {"ECMsWithinHalfASecond",
         timeline(40,
                  [](std::size_t slot) {
                      return with_tables(slot, slot % 12 == 3 ? ECM(ECM_a) : Bytes{});
                  }),
         {}},
        {"ECMAfterMoreThanHalfASecond",
         timeline(40,
                  [](std::size_t slot) {
                      return with_tables(slot, among(slot, {3, 16, 23, 33}) ? ECM(ECM_a) : Bytes{});
                  }),
         {"byte 6392: no ECM section on PID 0x0500 for more than 0.500 s since 0.140 s"}},
        // ECM_a stops after 1 s of a 3 s stream.
        {"ECMPIDThatStops",
         timeline(75,
                  [](std::size_t slot) {
                      return with_tables(slot, slot < 25 && slot % 10 == 3 ? ECM(ECM_a) : Bytes{});
                  }),
         {"byte 13912: no ECM section on PID 0x0500 for more than 0.500 s since 0.940 s"}},
    };
}

// The conditions of 25 s, in 26 s.
std::vector<Map_case> long_gap_cases()
{
    return {
        // The ECMs renewed and the audio's parity changed every 0.4 s.
        {"ECMsAndKeysRenewed",
         timeline(650,
                  [](std::size_t slot) {
                      return scrambled_service(slot, true, slot / 10 % 2 == 0 ? 0b10 : 0b11);
                  }),
         {}},
        // The same ECMs for 26 s, the audio clear.
        {"ECMUnchangedForMoreThan25Seconds",
         timeline(650, [](std::size_t slot) { return scrambled_service(slot, false, 0b00); }),
         {"byte 236504: no ECM change on PID 0x0500 for more than 25.000 s since 0.140 s",
          "byte 236880: no ECM change on PID 0x0501 for more than 25.000 s since 0.180 s"}},
        // The audio scrambled '10' for 26 s, the ECMs renewed.
        {"NoParityChangeForMoreThan25Seconds",
         timeline(650, [](std::size_t slot) { return scrambled_service(slot, true, 0b10); }),
         {"byte 237256: no parity change on PID 0x0102 for more than 25.000 s since 0.220 s"}},
    };
}

// A timeline whose video PCRs are missing at the `missing` slots, a null packet in their place,
// and with a second program whose PCR_PID 0x0201 has a PCR in every slot but those of
// `missing_2`: three packets a slot, then the tables or `between`'s packet.
template <typename Between>
Bytes PCR_timeline(std::size_t slots, std::initializer_list<std::size_t> missing,
                   std::initializer_list<std::size_t> missing_2, Between between)
{
    const Bytes PAT = packet_of(0x0000, PAT_section({{1, PMT_1}, {2, 0x0200}}));
    const Bytes PMT_2 = packet_of(0x0200, PMT_section(2, 0x0201, {}, {{0x1B, 0x0201}}));
    Bytes bytes;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const std::uint64_t now = slot * 40 * millisecond;
        bytes +=
            (among(slot, missing) ? packet_bytes({.PID = 0x1FFF}) : PCR_packet(video, now, 0, 0)) +
            (among(slot, missing_2) ? packet_bytes({.PID = 0x1FFF})
                                    : PCR_packet(0x0201, now + 20 * millisecond, 0, 0));
        switch (slot % 10) {
        case 0:
            bytes += PAT;
            break;
        case 1:
            bytes += the_PMT();
            break;
        case 2:
            bytes += PMT_2;
            break;
        default: {
            const Bytes packet = between(slot);
            bytes += (packet.empty() ? packet_bytes({.PID = 0x1FFF}) : packet);
            break;
        }
        }
    }
    return numbered(bytes);
}

const auto nothing = [](std::size_t) { return Bytes{}; };

// Where slot `slot` of a PCR_timeline starts, before a fault's reason.
std::string at_slot(std::size_t slot)
{
    return "byte " + std::to_string(slot * 3 * 188) + ": ";
}

std::vector<Map_case> PCR_gap_cases()
{
    return {
        // The time base's own PCRs 80 ms apart, or 120 ms: found at its next PCR.
        {"TimeBasePCRs80MillisecondsApart", PCR_timeline(20, {10}, {}, nothing), {}},
        {"TimeBasePCRs120MillisecondsApart",
         PCR_timeline(20, {10, 11}, {}, nothing),
         {at_slot(12) + "PCR on PID 0x0101 120.000 ms after the one before, without "
                        "discontinuity_indicator",
          at_slot(12) + "no PCR on PID 0x0101 for more than 0.100 s since 0.360 s"}},
        // Another PCR_PID's, 80 ms or 120 ms apart: found at the first point past 100 ms from
        // its last (taken at its unit, a third into its slot), and its jump at its next.
        {"OtherPCRs80MillisecondsApart", PCR_timeline(20, {}, {10}, nothing), {}},
        {"OtherPCRs120MillisecondsApart",
         PCR_timeline(20, {}, {10, 11}, nothing),
         {at_slot(12) + "no PCR on PID 0x0201 for more than 0.100 s since 0.373 s",
          "byte 6956: PCR on PID 0x0201 120.000 ms after the one before, without "
          "discontinuity_indicator"}},
        // A PID that is no PCR_PID is not checked, whatever its PCRs do.
        {"PCRsOfAnotherPIDUnchecked",
         PCR_timeline(20, {}, {},
                      [](std::size_t slot) {
                          return slot < 5 || slot > 12
                                     ? PCR_packet(0x0ABC, slot * 40 * millisecond, 0, 0)
                                     : Bytes{};
                      }),
         {}},
    };
}

// The audio's packets in every slot but the silent ones, with the tables and the ECMs (so that
// nothing else is missing).
Bytes audio_silent(std::size_t slot, std::size_t from, std::size_t to)
{
    if (slot >= from && slot < to && slot % 10 > 4) {
        return Bytes{};
    }
    return scrambled_service(slot, true, 0b00);
}

std::vector<Map_case> stream_gap_cases()
{
    return {
        // The audio silent from its packet at 0.78 s (slot 19) to 5.82 s (slot 145) or to 5.90 s
        // (slot 147): its packets are counted in each span, the silence taken from the end of the
        // span of the last, 0.80 s, to the start of the span of the next, so that it is reported
        // once it surely exceeds 5 s.
        {"AudioSilentFor5Seconds",
         timeline(170, [](std::size_t slot) { return audio_silent(slot, 20, 145); }),
         {}},
        {"AudioSilentForMoreThan5Seconds",
         timeline(170, [](std::size_t slot) { return audio_silent(slot, 20, 147); }),
         {"byte 54896: no packet on PID 0x0102 for more than 5.000 s since 0.800 s"}},
        // Clear PES packets of the audio with a PTS 0.68 s and 0.64 s apart, or 0.72 s.
        {"PTSsWithin700Milliseconds",
         timeline(45,
                  [](std::size_t slot) {
                      return with_tables(slot, among(slot, {6, 23, 39}) ? PES_start() : Bytes{});
                  }),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, audio)->PTS_interval,
                       (ca::interval{640 * millisecond, 680 * millisecond, 660 * millisecond}));
         }},
        {"PTSsOver700MillisecondsApart",
         timeline(40,
                  [](std::size_t slot) {
                      return with_tables(slot, among(slot, {5, 23, 39}) ? PES_start() : Bytes{});
                  }),
         {"byte 9024: no PTS on PID 0x0102 for more than 0.700 s since 0.220 s"}},
        // A scrambled packet between two PTSs 1.2 s apart: the gap is not measured (and the clear
        // audio after it has stopped being scrambled).
        {"PTSsHiddenByScrambling",
         timeline(40,
                  [](std::size_t slot) {
                      if (slot == 13) {
                          return payload_packet(audio, 0b10);
                      }
                      return with_tables(slot, among(slot, {3, 33}) ? PES_start() : Bytes{});
                  }),
         {"byte 12596: transport_scrambling_control '00' on PID 0x0102 after scrambled packets, "
          "in a stream with an ECM PID"},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, audio)->PTS_interval, std::nullopt);
         }},
    };
}

// The audio, which has ECM PIDs, goes clear: once for each time, a clear packet too short for
// the scrambling of its payload left out.
std::vector<Map_case> scrambling_cases()
{
    const Bytes short_clear = packet_bytes({.PID = audio,
                                            .adaptation_field_control = 0b11,
                                            .adaptation_field_length = 180,
                                            .payload = Bytes(3, 0x5A)});
    return {
        {"ServiceGoesClear",
         numbered(the_PAT() + the_PMT() + the_CAT() + payload_packet(audio, 0b10) +
                  payload_packet(audio, 0b11) + short_clear + payload_packet(audio, 0b11) +
                  payload_packet(audio, 0b00) + payload_packet(audio, 0b00) +
                  payload_packet(audio, 0b10) + payload_packet(audio, 0b00)),
         {"byte 1316: transport_scrambling_control '00' on PID 0x0102 after scrambled packets, in "
          "a stream with an ECM PID",
          "byte 1880: transport_scrambling_control '00' on PID 0x0102 after scrambled packets, in "
          "a stream with an ECM PID"}},
        // A stream without an ECM PID that goes clear: no fault of it, but of its scrambling.
        {"StreamWithoutECMPIDGoesClear",
         numbered(the_PAT() + packet_of(PMT_1, PMT_section(1, video, {}, {{0x1B, video}})) +
                  payload_packet(video, 0b10) + payload_packet(video, 0b00)),
         {"byte 376: scrambled packets on PID 0x0101, an elementary stream of program 0x0001 (1), "
          "and no CA descriptor for it"}},
    };
}

// Continuity on a PID no gatherer takes: a packet lost, one repeated once or twice, one with
// discontinuity_indicator, one without payload; a transport error.
std::vector<Map_case> continuity_cases()
{
    const auto audio_packet = [](std::uint8_t counter) {
        return payload_packet(audio, 0b00, counter);
    };
    const Bytes tables = the_PAT() + the_PMT();
    return {
        {"AudioPacketLost",
         tables + audio_packet(0) + audio_packet(1) + audio_packet(3) + audio_packet(4),
         {"byte 752: continuity_counter 3 after 1 on PID 0x0102"}},
        {"AudioPacketRepeatedOnce",
         tables + audio_packet(0) + audio_packet(1) + audio_packet(1) + audio_packet(2),
         {}},
        {"AudioPacketRepeatedTwice",
         tables + audio_packet(0) + audio_packet(1) + audio_packet(1) + audio_packet(1),
         {"byte 940: continuity_counter 1 after 1 on PID 0x0102"}},
        {"AudioAcrossADiscontinuityIndicator",
         tables + audio_packet(0) + audio_packet(1) +
             packet_bytes({.PID = audio,
                           .continuity_counter = 9,
                           .adaptation_field_control = 0b11,
                           .discontinuity_indicator = true,
                           .payload = Bytes(100, 0x5A)}) +
             audio_packet(10),
         {}},
        {"AudioAdaptationFieldAloneDoesNotCount",
         tables + audio_packet(0) +
             packet_bytes(
                 {.PID = audio, .continuity_counter = 0, .adaptation_field_control = 0b10}) +
             audio_packet(1),
         {}},
        {"AudioTransportError",
         tables + audio_packet(0) +
             packet_bytes(
                 {.PID = audio, .continuity_counter = 1, .transport_error_indicator = true}) +
             audio_packet(7),
         {"byte 564: transport_error_indicator 1 on PID 0x0102, packet dropped"}},
    };
}

// A TDT on PID 0x0014 followed by a stray 0x8F: no EMM there.
std::vector<Map_case> SI_cases()
{
    const Bytes TDT_and_stray =
        Bytes{0x70, 0x70, 0x05, 0xE7, 0x6B, 0x12, 0x00, 0x00, 0x8F, 0x00, 0x20};
    return {
        {"StrayByteAfterATDT",
         the_PAT() + the_PMT() + packet_of(0x0014, TDT_and_stray) +
             packet_of(0x0014, TDT_and_stray, 1),
         {},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, 0x0014)->sections.count, 0U); }},
    };
}

// The time base follows the PCRs: PATs every 400 ms in a stream whose bytes between PCRs vary
// four-fold are 400 ms apart, within a tick, and none is missing; at a constant bitrate the
// figures are the mean-rate clock's, within a tick.
std::vector<Map_case> time_base_cases()
{
    Bytes varying;
    for (std::size_t slot = 0; slot < 60; ++slot) {
        varying = varying + PCR_packet(video, slot * 40 * millisecond, 0, 0) +
                  (slot % 10 == 0   ? the_PAT()
                   : slot % 10 == 1 ? the_PMT()
                                    : packet_bytes({.PID = 0x1FFF}));
        for (std::size_t filler = 0; filler < (slot % 2 == 0 ? 1U : 7U); ++filler) {
            varying = varying + packet_bytes({.PID = 0x1FFF});
        }
    }
    return {
        {"PATsEvery400MillisecondsAtAVaryingBitrate",
         numbered(varying),
         {},
         [](const ca::stream_map& map) {
             const ca::interval PATs = *PID_of(map, 0x0000)->section_interval;
             EXPECT_LE(PATs.min + 1, PATs.max + 1);
             EXPECT_NEAR(static_cast<double>(PATs.min), 400.0 * millisecond, 1.0);
             EXPECT_NEAR(static_cast<double>(PATs.max), 400.0 * millisecond, 1.0);
             EXPECT_NEAR(static_cast<double>(PATs.mean), 400.0 * millisecond, 1.0);
         }},
        {"FiguresOfTheMeanRateClockAtAConstantBitrate",
         timeline(100, [](std::size_t slot) { return with_tables(slot, {}); }),
         {},
         [](const ca::stream_map& map) {
             const ca::interval PATs = *PID_of(map, 0x0000)->section_interval;
             const std::uint64_t by_the_clock =
                 ca::ticks_of(*map.clock, std::uint64_t{10} * 2 * 188);
             EXPECT_NEAR(static_cast<double>(PATs.mean), static_cast<double>(by_the_clock), 1.0);
             EXPECT_EQ(map.time_base_PID, video);
         }},
    };
}

// The CA_PIDs listed after the start: their windows run from when the PMT first listed them.
std::vector<Map_case> late_listing_cases()
{
    // From 1.26 s (slot 31) the PMT lists ECM PID 0x0502 too, whose ECMs come from `first` on.
    const auto stream = [](std::size_t first) {
        const Bytes later_PMT =
            packet_of(PMT_1, PMT_section(1, video,
                                         CA_descriptor_bytes(system_a, ECM_a) +
                                             CA_descriptor_bytes(system_b, 0x0502),
                                         {{0x1B, video}, {0x04, audio}}, {.version_number = 1}));
        return timeline(200, [=](std::size_t slot) {
            switch (slot % 10) {
            case 0:
                return the_PAT();
            case 1:
                return slot >= 25 ? later_PMT : the_PMT();
            case 2:
                return the_CAT();
            case 3:
                return ECM(ECM_a);
            case 4:
                return ECM(ECM_b);
            case 5:
                return slot >= first ? ECM(0x0502) : Bytes{};
            default:
                return payload_packet(audio, 0b00);
            }
        });
    };
    return {
        {"ECMPIDListedLateHasItsECMsWithinFiveSeconds", stream(155), {}},
        {"ECMPIDListedLateWithoutPackets",
         stream(200),
         {"byte 59032: no packet on ECM PID 0x0502 of CA system 0x0b00 in 6.280 s"}},
    };
}

// PTSs watched only where they come with every frame, and only in packets without transport
// error.
std::vector<Map_case> PTS_cases()
{
    const Bytes damaged_PES_start = [] {
        Bytes packet = PES_start();
        packet[1] |= 0x80U; // transport_error_indicator
        return packet;
    }();
    // Subtitles on PID 0x0103 (stream_type 0x06 with a subtitling descriptor), 2 s apart.
    const Bytes subtitled_PMT = packet_of(
        PMT_1, PMT_section(1, video, {},
                           {{0x1B, video},
                            {0x06, 0x0103,
                             Bytes{0x59, 0x08, 'e', 'n', 'g', 0x10, 0x00, 0x01, 0x00, 0x01}}}));
    Bytes subtitle_start = PES_start();
    subtitle_start[1] = 0x41;
    subtitle_start[2] = 0x03;
    return {
        {"DamagedPESStartsAreNoPTS",
         timeline(40,
                  [&](std::size_t slot) {
                      if (among(slot, {13, 23})) {
                          return Bytes{damaged_PES_start};
                      }
                      return with_tables(slot, among(slot, {3, 33}) ? PES_start() : Bytes{});
                  }),
         {"byte 5076: transport_error_indicator 1 on PID 0x0102, packet dropped",
          "byte 8272: no PTS on PID 0x0102 for more than 0.700 s since 0.140 s",
          "byte 8836: transport_error_indicator 1 on PID 0x0102, packet dropped"}},
        {"SubtitlesWithPTSs2SecondsApart",
         timeline(120,
                  [&](std::size_t slot) {
                      if (slot % 10 == 0) {
                          return the_PAT();
                      }
                      if (slot % 10 == 1) {
                          return Bytes{subtitled_PMT};
                      }
                      return among(slot, {3, 53, 103}) ? subtitle_start : Bytes{};
                  }),
         {},
         [](const ca::stream_map& map) {
             EXPECT_EQ(PID_of(map, 0x0103)->PTS_interval,
                       (ca::interval{2000 * millisecond, 2000 * millisecond, 2000 * millisecond}));
         }},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Alarms, StreamMap,
    testing::ValuesIn(joined({table_gap_cases(), ECM_gap_cases(), long_gap_cases(), PCR_gap_cases(),
                              stream_gap_cases(), scrambling_cases(), continuity_cases(),
                              SI_cases(), time_base_cases(), late_listing_cases(), PTS_cases()})),
    case_name);
