// The checks of what a whole input's map shows: tables missing, CA_PIDs reserved or carrying
// nothing, scrambling without a CAT or a CA descriptor, tables too far apart, PCRs too far apart
// or jumping.
#pragma once

#include "fault.hpp"
#include "stream_map.hpp"

#include <cstdint>
#include <vector>

namespace conditional_access {

// The checks of what the whole input shows, giving each fault in this order, at the input's
// length unless said: PAT_missing, PMT_missing, scrambled_without_CAT (at the first scrambled
// packet) when the duration is at least 0.5 s; walking the CA descriptors of the CAT, then each
// program's (program level, then its streams), CA_PID_reserved for a CA_PID of 0x0000 to 0x001F,
// ECM_PID_without_packets (duration at least 5 s) and EMM_PID_without_packets (at least 60 s)
// for a CA_PID other than 0x1FFF with no packet, each once a PID and kind;
// scrambled_without_CA_descriptor for each elementary stream scrambled with no CA descriptor at
// either level, at its first scrambled packet; reserved_scrambling_control for each PID, in
// ascending order, at its first packet with transport_scrambling_control '01'. Then, with a
// clock: PAT_interval when the longest gap of the PAT sections (table_id 0x00 on PID 0x0000,
// one at least), from the input's start to the first, between two, or from the last to the
// input's end, is over 0.5 s, at the end of that gap (the first of equal ones); PMT_interval
// likewise for each PMT PID of the programs, in their order, once each, over its sections of
// table_id 0x02. Then, with or without a clock, for each PID in ascending order, PCR_interval
// when its largest counted PCR step is over 40 ms, at the later PCR of the first such; then for
// each PID, PCR_discontinuity when a PCR came over 100 ms after the one before without
// discontinuity_indicator, at the first such.
[[nodiscard]] std::vector<fault> check_stream_map(const stream_map& map);

// The duration windows of the checks, in ticks of 27 MHz.
inline constexpr std::uint64_t PAT_window = 13'500'000;    // 0.5 s
inline constexpr std::uint64_t ECM_window = 135'000'000;   // 5 s
inline constexpr std::uint64_t EMM_window = 1'620'000'000; // 60 s

} // namespace conditional_access
