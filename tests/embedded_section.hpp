// The section ca_section_dump embeds and the dump it must print, byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr std::array<std::uint8_t, 24> embedded_section{
    0x01, 0xB0, 0x15, 0xFF, 0xFF, 0xCB, 0x00, 0x00, // header
    0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00,             // CA descriptor
    0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00,             // CA descriptor
    0xBC, 0xB6, 0xC7, 0xD3,                         // CRC_32
};

inline std::string section_separator()
{
    return std::string(56, '=') + "\n";
}

inline std::string descriptor_separator()
{
    return std::string(42, '=') + "\n";
}

inline std::string embedded_header_dump()
{
    return "table_id:0x1\n"
           "section_length:0x15\n"
           "section_number:0x0\n"
           "current_next_indicator:0x1\n"
           "version_number:0x5\n"
           "last_section_number:0x0\n" +
           section_separator();
}

inline std::string embedded_first_descriptor_dump()
{
    return "descriptor_tag:0x9\n"
           "descriptor_length:0x4\n"
           "Ca_system_id:0x4a30\n"
           "CA_PID:0x600\n" +
           descriptor_separator();
}

inline std::string embedded_second_descriptor_dump()
{
    return "descriptor_tag:0x9\n"
           "descriptor_length:0x4\n"
           "Ca_system_id:0x4a02\n"
           "CA_PID:0x500\n" +
           descriptor_separator();
}

inline std::string embedded_section_dump()
{
    return embedded_header_dump() + embedded_first_descriptor_dump() +
           embedded_second_descriptor_dump();
}
