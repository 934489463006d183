// Building transport streams for tests: packets from their header fields, adaptation field and
// payload, and conditional access sections with their CRC_32, so that each fixture reads like
// the stream it stands for.
#pragma once

#include <conditional_access/crc_32.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Appends in place: loops that build long streams stay linear.
inline Bytes& operator+=(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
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
    // With adaptation_field_control '10' or '11' and adaptation_field_length 7 or more: a
    // program_clock_reference, in ticks of 27 MHz, after the flags byte.
    std::optional<std::uint64_t> PCR{};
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
            const bool has_PCR = packet.PCR && packet.adaptation_field_length >= 7;
            bytes.push_back(static_cast<std::uint8_t>(
                (packet.discontinuity_indicator ? 0x80U : 0U) | (has_PCR ? 0x10U : 0U)));
            if (has_PCR) {
                // program_clock_reference_base, 6 reserved bits, program_clock_reference_extension
                const std::uint64_t base = *packet.PCR / 300;
                const std::uint64_t extension = *packet.PCR % 300;
                for (const unsigned shift : {25U, 17U, 9U, 1U}) {
                    bytes.push_back(static_cast<std::uint8_t>(base >> shift & 0xFFU));
                }
                bytes.push_back(static_cast<std::uint8_t>((base & 0x01U) << 7U | 0x7EU |
                                                          (extension >> 8U & 0x01U)));
                bytes.push_back(static_cast<std::uint8_t>(extension & 0xFFU));
            }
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
        bytes += packet_bytes(packet);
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

// A PSI section with its CRC_32: table_id, section_syntax_indicator 1, `bytes_3_and_4`
// (transport_stream_id or program_number), version_number, current_next_indicator, section_number
// and last_section_number, then `body` (a program loop, descriptors, ...).
struct PSI_header {
    std::uint8_t table_id = 0x00;
    std::uint16_t bytes_3_and_4 = 0x0001;
    std::uint8_t version_number = 0;
    bool current_next_indicator = true;
    std::uint8_t section_number = 0;
    std::uint8_t last_section_number = 0;
};

inline Bytes psi_section(PSI_header header, const Bytes& body)
{
    const std::size_t section_length = 5 + body.size() + 4;
    return with_crc_32(
        Bytes{header.table_id, static_cast<std::uint8_t>(0xB0U | section_length >> 8U),
              static_cast<std::uint8_t>(section_length & 0xFFU),
              static_cast<std::uint8_t>(header.bytes_3_and_4 >> 8U),
              static_cast<std::uint8_t>(header.bytes_3_and_4 & 0xFFU),
              static_cast<std::uint8_t>(0xC0U | (header.version_number & 0x1FU) << 1U |
                                        (header.current_next_indicator ? 1U : 0U)),
              header.section_number, header.last_section_number} +
        body);
}

// Two bytes: three reserved bits set, then a 13-bit PID.
inline Bytes PID_field(std::uint16_t PID)
{
    return {static_cast<std::uint8_t>(0xE0U | PID >> 8U), static_cast<std::uint8_t>(PID & 0xFFU)};
}

// Two bytes: four reserved bits set, then a 12-bit length.
inline Bytes length_field(std::size_t length)
{
    return {static_cast<std::uint8_t>(0xF0U | length >> 8U),
            static_cast<std::uint8_t>(length & 0xFFU)};
}

// A CA descriptor: CA_system_ID, CA_PID and private data.
inline Bytes CA_descriptor_bytes(std::uint16_t CA_system_ID, std::uint16_t CA_PID,
                                 const Bytes& private_data = {})
{
    return Bytes{0x09, static_cast<std::uint8_t>(4 + private_data.size()),
                 static_cast<std::uint8_t>(CA_system_ID >> 8U),
                 static_cast<std::uint8_t>(CA_system_ID & 0xFFU)} +
           PID_field(CA_PID) + private_data;
}

// The program loop of a PAT: program_number and PID, each entry.
struct PAT_entry {
    std::uint16_t program_number;
    std::uint16_t PID;
};

inline Bytes PAT_section(std::initializer_list<PAT_entry> programs, PSI_header header = {})
{
    Bytes loop;
    for (const PAT_entry& program : programs) {
        loop = loop +
               Bytes{static_cast<std::uint8_t>(program.program_number >> 8U),
                     static_cast<std::uint8_t>(program.program_number & 0xFFU)} +
               PID_field(program.PID);
    }
    header.table_id = 0x00;
    return psi_section(header, loop);
}

struct PMT_stream {
    std::uint8_t stream_type;
    std::uint16_t elementary_PID;
    Bytes ES_info{};
};

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the section's fields
inline Bytes PMT_section(std::uint16_t program_number, std::uint16_t PCR_PID,
                         const Bytes& program_info, std::initializer_list<PMT_stream> streams,
                         PSI_header header = {})
{
    Bytes body = PID_field(PCR_PID) + length_field(program_info.size()) + program_info;
    for (const PMT_stream& stream : streams) {
        body = body + Bytes{stream.stream_type} + PID_field(stream.elementary_PID) +
               length_field(stream.ES_info.size()) + stream.ES_info;
    }
    header.table_id = 0x02;
    header.bytes_3_and_4 = program_number;
    return psi_section(header, body);
}

inline Bytes CAT_section(const Bytes& descriptors, PSI_header header = {})
{
    header.table_id = 0x01;
    header.bytes_3_and_4 = 0xFFFF;
    return psi_section(header, descriptors);
}

// The payload of a packet that starts a unit: pointer_field, then the bytes it points past,
// then what follows.
inline Bytes after_pointer_field(const Bytes& section_end, const Bytes& sections)
{
    return Bytes{static_cast<std::uint8_t>(section_end.size())} + section_end + sections;
}

// Part of `bytes`: `count` from `first` on (to the end when count is left out).
// The 188-byte packets of `packets` with the continuity_counter of each PID's packets with payload
// counting up from 0, as a stream without a break of continuity has them.
inline Bytes numbered(Bytes packets)
{
    std::array<std::uint8_t, 8192> next{};
    for (std::size_t at = 0; at + 188 <= packets.size(); at += 188) {
        const std::size_t PID = (std::size_t{packets[at + 1]} & 0x1FU) << 8U | packets[at + 2];
        if ((packets[at + 3] & 0x10U) != 0) {
            packets[at + 3] = static_cast<std::uint8_t>((packets[at + 3] & 0xF0U) | next[PID]);
            next[PID] = static_cast<std::uint8_t>((next[PID] + 1U) & 0x0FU);
        }
    }
    return packets;
}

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
            units += Bytes{0x00, 0x00, 0x10, static_cast<std::uint8_t>(at / 188 & 0x3FU)};
        }
        units += slice(packets, at, 188);
        if (unit_size == 204) {
            units += Bytes(16, 0x00);
        }
    }
    return units;
}

// A service descriptor: service_type, then the provider's and the service's names, each after
// its length, as bytes of the character table their first byte selects.
inline Bytes service_descriptor_bytes(std::uint8_t service_type, const Bytes& provider_name,
                                      const Bytes& service_name)
{
    return Bytes{0x48, static_cast<std::uint8_t>(3 + provider_name.size() + service_name.size()),
                 service_type, static_cast<std::uint8_t>(provider_name.size())} +
           provider_name + Bytes{static_cast<std::uint8_t>(service_name.size())} + service_name;
}

// The bytes of a name in plain ASCII, which the default table reads as it is.
inline Bytes text_bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The service loop of an SDT: service_id and descriptors, each entry (EIT flags 0,
// running_status 4 "running", free_CA_mode 0).
struct SDT_service {
    std::uint16_t service_id;
    Bytes descriptors{};
};

// A service description section of original_network_id 0x0001: `header`'s bytes_3_and_4 are its
// transport_stream_id, its table_id 0x42 unless said.
inline Bytes SDT_section(std::initializer_list<SDT_service> services, PSI_header header = {})
{
    Bytes body{0x00, 0x01, 0xFF};
    for (const SDT_service& service : services) {
        body = body +
               Bytes{static_cast<std::uint8_t>(service.service_id >> 8U),
                     static_cast<std::uint8_t>(service.service_id & 0xFFU), 0xFC,
                     static_cast<std::uint8_t>(0x80U | service.descriptors.size() >> 8U),
                     static_cast<std::uint8_t>(service.descriptors.size() & 0xFFU)} +
               service.descriptors;
    }
    if (header.table_id == 0x00) {
        header.table_id = 0x42;
    }
    return psi_section(header, body);
}
