// What every program-specific information section (PAT, CAT, PMT) shares: the first three
// bytes that give its size, the limits on section_length, and the table_id and PID of each table.
#pragma once

#include "big_endian.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

// The table_id of the program association, conditional access and program map sections.
inline constexpr std::uint8_t program_association_table_id = 0x00;
inline constexpr std::uint8_t ca_section_table_id = 0x01;
inline constexpr std::uint8_t program_map_table_id = 0x02;

// The PIDs of the program association table and of the conditional access table, and the null
// packets' PID.
inline constexpr std::uint16_t program_association_PID = 0x0000;
inline constexpr std::uint16_t ca_section_PID = 0x0001;
inline constexpr std::uint16_t null_PID = 0x1FFF;

// The longest section_length of a PAT, CAT or PMT section, and so the most bytes one spans.
inline constexpr std::size_t max_psi_section_length = 1021;
inline constexpr std::size_t max_psi_section_size = 3 + max_psi_section_length;

// The longest section_length of a private section, which a PMT PID may carry beside its PMT.
inline constexpr std::size_t max_private_section_length = 4093;
inline constexpr std::size_t max_private_section_size = 3 + max_private_section_length;

// The 12-bit section_length in bytes 1 and 2 of `header`.
[[nodiscard]] constexpr std::uint16_t section_length_of(std::span<const std::uint8_t, 3> header)
{
    // Byte 1 bits 7-4 are section_syntax_indicator, '0' (or private_indicator) and two reserved
    // bits.
    return static_cast<std::uint16_t>(big_endian_16(header.subspan<1, 2>()) & 0x0FFFU);
}

// The bytes the section starting with `header` spans by its section_length: 3 + section_length.
[[nodiscard]] constexpr std::size_t section_size_of(std::span<const std::uint8_t, 3> header)
{
    return 3 + std::size_t{section_length_of(header)};
}

} // namespace conditional_access
