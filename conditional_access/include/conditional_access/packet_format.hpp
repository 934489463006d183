// How an input lays out its transport packets: in units of one packet and the extra bytes of its
// format, and how to tell the format from the input's first bytes.
#pragma once

#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

enum class packet_format : std::uint8_t {
    automatic, // told from the input's first bytes by detect_packet_format
    size_188,  // the packet alone
    size_192,  // a 4-byte TP_extra_header (copy permission, arrival time), then the packet
    size_204,  // the packet, then 16 bytes of Reed-Solomon parity
};

// The bytes of one unit of `format`: 188, 192 or 204 (188 for automatic, undecided yet).
[[nodiscard]] constexpr std::size_t unit_size(packet_format format)
{
    switch (format) {
    case packet_format::size_192:
        return 192;
    case packet_format::size_204:
        return 204;
    default:
        return transport_packet_size;
    }
}

// Where in a unit of `format` its packet, and so its sync byte, starts.
[[nodiscard]] constexpr std::size_t sync_position(packet_format format)
{
    return format == packet_format::size_192 ? 4 : 0;
}

inline constexpr std::size_t max_unit_size = 204;

// How many of an input's first bytes detect_packet_format looks at.
inline constexpr std::size_t detection_window_size = 16384;

// The format of the input whose first bytes are `window` (those beyond 16,384 are not looked
// at). For each format, the least offset from which the format's units lying wholly in the
// window number at least 1 (188) or 4 (192, 204) and the first eight of them, or all when fewer,
// have a sync byte at their sync position; the format with the least such offset wins, 188 before
// 192 before 204 on a tie. size_188 when no format has one.
[[nodiscard]] constexpr packet_format detect_packet_format(std::span<const std::uint8_t> window)
{
    window = window.first(std::min(window.size(), detection_window_size));
    struct candidate {
        packet_format format;
        std::size_t least_units;
    };
    constexpr std::array<candidate, 3> candidates{{
        {packet_format::size_188, 1},
        {packet_format::size_192, 4},
        {packet_format::size_204, 4},
    }};
    packet_format found = packet_format::size_188;
    std::size_t found_at = window.size();
    for (const candidate& c : candidates) {
        const std::size_t unit = unit_size(c.format);
        const std::size_t sync = sync_position(c.format);
        // Only an offset less than the one found so far can win.
        for (std::size_t at = 0; at < found_at && window.size() - at >= c.least_units * unit;
             ++at) {
            const std::size_t units = std::min<std::size_t>(8, (window.size() - at) / unit);
            std::size_t in_sync = 0;
            while (in_sync < units && window[at + in_sync * unit + sync] == sync_byte) {
                ++in_sync;
            }
            if (in_sync == units) {
                found = c.format;
                found_at = at;
            }
        }
    }
    return found;
}

} // namespace conditional_access
