// The program association section (table_id 0x00 on PID 0x0000): its header record, and the walk
// over its program loop, which gives each program's program_map_PID and the network_PID.
#pragma once

#include "big_endian.hpp"
#include "psi_section.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// Bytes 0 to 7: table_id through last_section_number; the program loop follows.
inline constexpr std::size_t program_association_header_size = 8;

// The least section_length: the five header bytes after it and CRC_32.
inline constexpr std::size_t min_program_association_section_length = 5 + 4;

struct program_association_section {
    std::uint8_t table_id;
    std::uint16_t section_length; // 12 bits
    std::uint16_t transport_stream_id;
    std::uint8_t version_number : 5;
    std::uint8_t current_next_indicator : 1;
    std::uint8_t section_number;
    std::uint8_t last_section_number;

    bool operator==(const program_association_section&) const = default;
};

// One entry of the program loop: program_number 0 gives the network_PID, any other the
// program_map_PID of that program.
struct program_association {
    std::uint16_t program_number;
    std::uint16_t PID; // 13 bits

    bool operator==(const program_association&) const = default;
};

// Reads the header of the section at the start of `bytes`; std::nullopt when `bytes` holds fewer
// than max(8, 3 + section_length) bytes.
[[nodiscard]] constexpr std::optional<program_association_section>
read_program_association_section(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < program_association_header_size ||
        bytes.size() < section_size_of(bytes.first<3>())) {
        return std::nullopt;
    }
    program_association_section section{};
    section.table_id = bytes[0];
    section.section_length = section_length_of(bytes.first<3>());
    section.transport_stream_id = big_endian_16(bytes.subspan<3, 2>());
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (bytes[5] >> 1U) & 0x1FU;
    section.current_next_indicator = bytes[5] & 0x01U;
    section.section_number = bytes[6];
    section.last_section_number = bytes[7];
    return section;
}

// The program loop of the whole section at the start of `section_bytes`: section_length - 9 bytes
// from byte 8, between the header and CRC_32. Empty when the section is shorter, or the span
// holds less than it.
[[nodiscard]] constexpr std::span<const std::uint8_t>
program_loop(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<program_association_section> section =
        read_program_association_section(section_bytes);
    if (!section || section->section_length < min_program_association_section_length) {
        return {};
    }
    return section_bytes.subspan(program_association_header_size,
                                 section->section_length - min_program_association_section_length);
}

// Visits each whole 4-byte entry of the program loop in order. True when the loop is a whole
// number of entries; false when bytes are left over, which are not visited.
template <std::invocable<const program_association&> Visit>
constexpr bool for_each_program(std::span<const std::uint8_t> section_bytes, Visit&& visit)
{
    std::span bytes_left = program_loop(section_bytes);
    for (; bytes_left.size() >= 4; bytes_left = bytes_left.subspan(4)) {
        visit(program_association{
            .program_number = big_endian_16(bytes_left.first<2>()),
            // The top three bits of byte 2 are reserved.
            .PID = static_cast<std::uint16_t>(big_endian_16(bytes_left.subspan<2, 2>()) & 0x1FFFU),
        });
    }
    return bytes_left.empty();
}

} // namespace conditional_access
