// A transport stream as a capture might hold it, for measuring: the conditional access table
// (the embedded section) once every 1000 packets, and packets of other PIDs in between.
#pragma once

#include "embedded_section.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// `packets` packets, from packet number `first` of the endless stream on (so a long stream can
// be made a piece at a time).
inline std::vector<std::uint8_t> synthetic_stream(std::size_t first, std::size_t packets)
{
    std::vector<std::uint8_t> bytes(packets * 188, 0x00);
    for (std::size_t index = 0; index < packets; ++index) {
        const std::size_t number = first + index;
        const std::span<std::uint8_t> packet = std::span{bytes}.subspan(index * 188, 188);
        const bool ca = number % 1000 == 0;
        const std::uint16_t PID = ca ? 0x0001 : static_cast<std::uint16_t>(0x0100 + number % 3);
        const std::size_t counter = ca ? number / 1000 : number / 3;
        packet[0] = 0x47;
        packet[1] = static_cast<std::uint8_t>((ca ? 0x40U : 0x00U) | (PID >> 8U));
        packet[2] = static_cast<std::uint8_t>(PID & 0xFFU);
        packet[3] = static_cast<std::uint8_t>(0x10U | (counter & 0x0FU));
        if (ca) {
            packet[4] = 0x00; // pointer_field
            const auto after = std::copy(embedded_section.begin(), embedded_section.end(),
                                         packet.subspan(5).begin());
            std::fill(after, packet.end(), 0xFF);
        } else {
            for (std::size_t at = 4; at < 188; ++at) {
                packet[at] = static_cast<std::uint8_t>(number * 31 + at);
            }
        }
    }
    return bytes;
}
