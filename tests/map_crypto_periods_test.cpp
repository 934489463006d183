// The crypto periods of the map: the parity changes of a scrambled PID, the ECM changes, and the
// ECMs not renewed between two parity changes.
#include <conditional_access/stream_clock.hpp>
#include <conditional_access/stream_map.hpp>

#include "map_case_checks.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

namespace ca = conditional_access;
using namespace map_streams;
using namespace map_tests;

// Parity changes: '00' between two packets of one parity changes nothing, nor does a packet with
// transport_error_indicator 1.
std::vector<Map_case> parity_change_cases()
{
    return {
        {"ParityChangesAcrossClearPackets",
         timeline(8,
                  [](std::size_t slot) {
                      // Slots are 40 ms apart. Without the '00' ones the parities run 10, 10, 11,
                      // 11, 10, so the changes fall on slots 3 and 6, which are 120 ms apart.
                      constexpr std::array<std::uint8_t, 8> parities{0b10, 0b00, 0b10, 0b11,
                                                                     0b00, 0b11, 0b10, 0b11};
                      // Were this packet counted, it would be a third change, '10' to '11', 40 ms
                      // after the one at slot 6. Byte 2820 is 15 packets of 188 bytes in: two for
                      // each of slots 0 to 6, and one before it in this slot.
                      if (slot == 7) {
                          return packet_bytes({.PID = audio,
                                               .transport_error_indicator = true,
                                               .transport_scrambling_control = 0b11});
                      }
                      // The slot number serves as continuity_counter, so the count has no gap and
                      // no continuity fault joins the one expected.
                      return payload_packet(audio, parities[slot], static_cast<std::uint8_t>(slot));
                  }),
         {"byte 2820: transport_error_indicator 1 on PID 0x0102, packet dropped"},
         [](const ca::stream_map& map) {
             const ca::mapped_PID& scrambled = *PID_of(map, audio);
             EXPECT_EQ(scrambled.parity_changes.count, 2U);
             // Two changes enclose a single period, so all three figures of the interval are the
             // same.
             EXPECT_EQ(scrambled.crypto_period,
                       (ca::interval{120 * millisecond, 120 * millisecond, 120 * millisecond}));
         }},
    };
}

// ECM renewal: ECM_a and ECM_b renewed in every period, then each of them stalling; an ECM that
// changes just before or just after the parity change, and the first one after it.
std::vector<Map_case> ECM_renewal_cases()
{
    // Each list gives one ECM PID's messages over five periods, a repeated number being an ECM not
    // renewed. With 0, 1, 1, 2, 3 nothing new comes in the third period, and the parity change
    // that ends it brings the fault. The longer stall 0, 1, 1, 1, 2 is reported once, at the same
    // byte. In the streams built packet by packet, an ECM counts for the period it arrives in:
    // sent before the change to '11', it leaves the next period without one, hence the fault at
    // byte 1128, the seventh packet.
    return {
        {"ECMsRenewedInEveryPeriod",
         crypto_periods({0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}),
         {},
         [](const ca::stream_map& map) {
             // Five sections with five different numbers make four changes, since the first has
             // nothing before it to differ from.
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
         crypto_periods({0, 1, 1, 2, 3}, {5, 6, 7, 8, 9}),
         {"byte 11468: ECM PID 0x0500 of CA system 0x4a30 not renewed between two parity changes "
          "of PID 0x0102"},
         [](const ca::stream_map& map) { EXPECT_EQ(PID_of(map, ECM_a)->ECM_changes, 3U); }},
        {"SecondSystemsECMStallsWhileTheFirstsIsRenewed",
         crypto_periods({0, 1, 2, 3, 4}, {5, 6, 6, 7, 8}),
         {"byte 11468: ECM PID 0x0501 of CA system 0x0b00 not renewed between two parity changes "
          "of PID 0x0102"}},
        {"ECMStallsForTwoPeriodsOneFault",
         crypto_periods({0, 1, 1, 1, 2}, {5, 6, 7, 8, 9}),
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
    };
}

// A list of cases runs only if it is among those joined here.
INSTANTIATE_TEST_SUITE_P(CryptoPeriods, StreamMap,
                         testing::ValuesIn(joined({parity_change_cases(), ECM_renewal_cases()})),
                         case_name);

} // namespace
