// The start of a PES packet in a transport packet's payload, as far as the map reads it: whether
// it carries a presentation time stamp.
#pragma once

#include <cstdint>
#include <span>

namespace conditional_access {

// Whether `payload`, a unit start's, begins a PES packet with a PTS: packet_start_code_prefix
// 00 00 01, a stream_id whose packets have the optional PES header (not a program stream map,
// padding, private stream 2, ECM, EMM, DSMCC, ITU-T H.222.1 type E or program stream directory),
// that header's marker bits '10', and PTS_DTS_flags '10' or '11'.
[[nodiscard]] constexpr bool starts_PES_with_PTS(std::span<const std::uint8_t> payload)
{
    // Bytes 0 to 2: packet_start_code_prefix; 3: stream_id; 4 and 5: PES_packet_length; 6: '10'
    // and the scrambling, priority, alignment, copyright and original flags; 7: PTS_DTS_flags in
    // bits 7-6 and six more flags.
    if (payload.size() < 8 || payload[0] != 0x00 || payload[1] != 0x00 || payload[2] != 0x01) {
        return false;
    }
    switch (payload[3]) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
        return false;
    default:
        return (payload[6] & 0xC0U) == 0x80U && (payload[7] & 0x80U) != 0;
    }
}

} // namespace conditional_access
