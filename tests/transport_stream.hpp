// Building transport streams for tests: packets from their header fields, adaptation field and
// payload, and conditional access sections with their CRC_32, so that each fixture reads like
// the stream it stands for.
#pragma once

#include <conditional_access/crc_32.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One transport packet. The payload is padded with 0xFF to fill the packet, and cut to fit.
struct Packet {
    std::uint16_t PID = 0x0001;
    bool payload_unit_start_indicator = false;
    std::uint8_t continuity_counter = 0;
    std::uint8_t adaptation_field_control = 0b01;
    // With adaptation_field_control '10' or '11': the flags byte, then 0xFF stuffing.
    std::uint8_t adaptation_field_length = 1;
    bool discontinuity_indicator = false;
    bool transport_error_indicator = false;
    std::uint8_t transport_scrambling_control = 0;
    Bytes payload{};
};

inline Bytes packet_bytes(const Packet& packet)
{
    Bytes bytes{
        0x47,
        static_cast<std::uint8_t>((packet.transport_error_indicator ? 1U : 0U) << 7U |
                                  (packet.payload_unit_start_indicator ? 1U : 0U) << 6U |
                                  (packet.PID >> 8U & 0x1FU)),
        static_cast<std::uint8_t>(packet.PID & 0xFFU),
        static_cast<std::uint8_t>((packet.transport_scrambling_control & 0x03U) << 6U |
                                  (packet.adaptation_field_control & 0x03U) << 4U |
                                  (packet.continuity_counter & 0x0FU)),
    };
    if ((packet.adaptation_field_control & 0b10U) != 0) {
        bytes.push_back(packet.adaptation_field_length);
        if (packet.adaptation_field_length > 0) {
            bytes.push_back(packet.discontinuity_indicator ? 0x80 : 0x00);
        }
        while (bytes.size() < std::min<std::size_t>(188, 5U + packet.adaptation_field_length)) {
            bytes.push_back(0xFF);
        }
    }
    if ((packet.adaptation_field_control & 0b01U) != 0) {
        const std::size_t room = 188 - bytes.size();
        bytes.insert(bytes.end(), packet.payload.begin(),
                     packet.payload.begin() +
                         static_cast<std::ptrdiff_t>(std::min(room, packet.payload.size())));
    }
    bytes.resize(188, 0xFF);
    return bytes;
}

// The packets one after the other.
inline Bytes stream(std::initializer_list<Packet> packets)
{
    Bytes bytes;
    for (const Packet& packet : packets) {
        bytes = bytes + packet_bytes(packet);
    }
    return bytes;
}

// `section` with its CRC_32 appended.
inline Bytes with_crc_32(Bytes section)
{
    const std::uint32_t crc = conditional_access::crc_32(section);
    for (const unsigned shift : {24U, 16U, 8U, 0U}) {
        section.push_back(static_cast<std::uint8_t>(crc >> shift & 0xFFU));
    }
    return section;
}

struct Section_header {
    std::uint8_t table_id = 0x01;
    std::uint8_t version_number = 5;
    bool current_next_indicator = true;
    std::uint8_t section_number = 0;
};

// A conditional access section holding `descriptor_area`, its CRC_32 right.
inline Bytes ca_section(const Bytes& descriptor_area, Section_header header = {})
{
    const std::size_t section_length = 5 + descriptor_area.size() + 4;
    return with_crc_32(
        Bytes{header.table_id, static_cast<std::uint8_t>(0xB0U | section_length >> 8U),
              static_cast<std::uint8_t>(section_length & 0xFFU), 0xFF, 0xFF,
              static_cast<std::uint8_t>(0xC0U | (header.version_number & 0x1FU) << 1U |
                                        (header.current_next_indicator ? 1U : 0U)),
              header.section_number, header.section_number} +
        descriptor_area);
}

// The payload of a packet that starts a unit: pointer_field, then the bytes it points past,
// then what follows.
inline Bytes after_pointer_field(const Bytes& section_end, const Bytes& sections)
{
    return Bytes{static_cast<std::uint8_t>(section_end.size())} + section_end + sections;
}

// Part of `bytes`: `count` from `first` on (to the end when count is left out).
inline Bytes slice(const Bytes& bytes, std::size_t first, std::size_t count = SIZE_MAX)
{
    const std::size_t end = count > bytes.size() - first ? bytes.size() : first + count;
    return {bytes.begin() + static_cast<std::ptrdiff_t>(first),
            bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// `packets` (whole 188-byte packets) in units of `unit_size` bytes: 188 as they are; 192 each
// behind a 4-byte TP_extra_header (copy permission 0, an arrival time counting the units); 204
// each followed by 16 bytes of parity (0x00 here). No extra byte is 0x47.
inline Bytes in_units(const Bytes& packets, std::size_t unit_size)
{
    Bytes units;
    for (std::size_t at = 0; at + 188 <= packets.size(); at += 188) {
        if (unit_size == 192) {
            units = units + Bytes{0x00, 0x00, 0x10, static_cast<std::uint8_t>(at / 188 & 0x3FU)};
        }
        units = units + slice(packets, at, 188);
        if (unit_size == 204) {
            units = units + Bytes(16, 0x00);
        }
    }
    return units;
}
