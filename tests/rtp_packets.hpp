// RTP packets for tests, built from their header fields.
#pragma once

#include "transport_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

// One RTP packet from its header fields. CSRCs, extension words and padding bytes are filled
// with values that no payload byte has.
struct Rtp {
    std::uint8_t version = 2;
    std::uint8_t payload_type = 33;
    std::uint16_t sequence_number = 0;
    std::uint8_t CSRC_count = 0;
    std::optional<std::uint16_t> extension_length{}; // in 32-bit words, after its 4 bytes
    std::uint8_t padding = 0;                        // bytes, the count included; P set when > 0
    std::optional<std::uint8_t> padding_count{};     // the count written, when not `padding`
    Bytes payload{};
};

inline Bytes rtp_bytes(const Rtp& rtp)
{
    Bytes bytes{
        static_cast<std::uint8_t>(unsigned{rtp.version} << 6U | (rtp.padding > 0 ? 0x20U : 0U) |
                                  (rtp.extension_length ? 0x10U : 0U) | (rtp.CSRC_count & 0x0FU)),
        static_cast<std::uint8_t>(0x80U | rtp.payload_type),
        static_cast<std::uint8_t>(rtp.sequence_number >> 8U),
        static_cast<std::uint8_t>(rtp.sequence_number & 0xFFU),
        0x12,
        0x34,
        0x56,
        0x78, // timestamp
        0x9A,
        0xBC,
        0xDE,
        0xF0, // SSRC
    };
    bytes.insert(bytes.end(), std::size_t{4} * rtp.CSRC_count, 0xCC);
    if (rtp.extension_length) {
        bytes.insert(bytes.end(),
                     {0xBE, 0xDE, static_cast<std::uint8_t>(*rtp.extension_length >> 8U),
                      static_cast<std::uint8_t>(*rtp.extension_length & 0xFFU)});
        bytes.insert(bytes.end(), std::size_t{4} * *rtp.extension_length, 0xEE);
    }
    bytes += rtp.payload;
    if (rtp.padding > 0) {
        bytes.insert(bytes.end(), rtp.padding - 1U, 0xAA);
        bytes.push_back(rtp.padding_count.value_or(rtp.padding));
    }
    return bytes;
}
