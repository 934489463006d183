// The program map section (table_id 0x02): its header record, its program_info descriptors, and
// the walk over its elementary streams with their ES_info descriptors.
#pragma once

#include "big_endian.hpp"
#include "psi_section.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// Bytes 0 to 11: table_id through program_info_length; the program_info descriptors follow.
inline constexpr std::size_t program_map_header_size = 12;

// The least section_length: the nine header bytes after it and CRC_32.
inline constexpr std::size_t min_program_map_section_length = 9 + 4;

struct program_map_section {
    std::uint8_t table_id;
    std::uint16_t section_length; // 12 bits
    std::uint16_t program_number;
    std::uint8_t version_number : 5;
    std::uint8_t current_next_indicator : 1;
    std::uint8_t section_number;
    std::uint8_t last_section_number;
    std::uint16_t PCR_PID;             // 13 bits
    std::uint16_t program_info_length; // 12 bits

    bool operator==(const program_map_section&) const = default;
};

// One entry of the elementary stream loop, its ES_info descriptors included.
struct elementary_stream {
    std::uint8_t stream_type;
    std::uint16_t elementary_PID; // 13 bits
    std::uint16_t ES_info_length; // 12 bits
    std::span<const std::uint8_t> ES_info;
};

// Reads the header of the section at the start of `bytes`; std::nullopt when `bytes` holds fewer
// than max(12, 3 + section_length) bytes.
[[nodiscard]] constexpr std::optional<program_map_section>
read_program_map_section(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < program_map_header_size ||
        bytes.size() < section_size_of(bytes.first<3>())) {
        return std::nullopt;
    }
    program_map_section section{};
    section.table_id = bytes[0];
    section.section_length = section_length_of(bytes.first<3>());
    section.program_number = big_endian_16(bytes.subspan<3, 2>());
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (bytes[5] >> 1U) & 0x1FU;
    section.current_next_indicator = bytes[5] & 0x01U;
    section.section_number = bytes[6];
    section.last_section_number = bytes[7];
    // Three reserved bits above PCR_PID, four above program_info_length.
    section.PCR_PID = big_endian_16(bytes.subspan<8, 2>()) & 0x1FFFU;
    section.program_info_length = big_endian_16(bytes.subspan<10, 2>()) & 0x0FFFU;
    return section;
}

// The bytes between the header and CRC_32 of the whole section at the start of `section_bytes`:
// section_length - 13 bytes from byte 12, the program_info descriptors and then the elementary
// stream loop. Empty when the section is shorter, or the span holds less than it.
[[nodiscard]] constexpr std::span<const std::uint8_t>
program_map_body(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<program_map_section> section = read_program_map_section(section_bytes);
    if (!section || section->section_length < min_program_map_section_length) {
        return {};
    }
    return section_bytes.subspan(program_map_header_size,
                                 section->section_length - min_program_map_section_length);
}

// The two parts of program_map_body: the program_info descriptors, program_info_length bytes,
// and the elementary stream loop after them.
struct program_map_loops {
    std::span<const std::uint8_t> program_info;
    std::span<const std::uint8_t> elementary_streams;
};

// The parts of the body of the whole section at the start of `section_bytes`; std::nullopt when
// program_info_length runs past the bytes before CRC_32, or the span holds no whole section.
[[nodiscard]] constexpr std::optional<program_map_loops>
program_map_loops_of(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<program_map_section> section = read_program_map_section(section_bytes);
    if (!section || section->section_length < min_program_map_section_length) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> body = section_bytes.subspan(
        program_map_header_size, section->section_length - min_program_map_section_length);
    if (section->program_info_length > body.size()) {
        return std::nullopt;
    }
    return program_map_loops{body.first(section->program_info_length),
                             body.subspan(section->program_info_length)};
}

// The program_info descriptors: program_info_length bytes from byte 12. Empty when they run past
// the bytes before CRC_32.
[[nodiscard]] constexpr std::span<const std::uint8_t>
program_info(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<program_map_loops> loops = program_map_loops_of(section_bytes);
    return loops ? loops->program_info : std::span<const std::uint8_t>{};
}

// Visits each elementary stream of the loop after the program_info descriptors, in order. True
// when the last ends exactly before CRC_32; false at the first whose five bytes or ES_info run
// past it, which is not visited, or when program_info does.
template <std::invocable<const elementary_stream&> Visit>
constexpr bool for_each_elementary_stream(std::span<const std::uint8_t> section_bytes,
                                          Visit&& visit)
{
    const std::optional<program_map_loops> loops = program_map_loops_of(section_bytes);
    if (!loops) {
        return false;
    }
    for (std::span bytes_left = loops->elementary_streams; !bytes_left.empty();) {
        if (bytes_left.size() < 5) {
            return false;
        }
        // Three reserved bits above elementary_PID, four above ES_info_length.
        const auto ES_info_length =
            static_cast<std::uint16_t>(big_endian_16(bytes_left.subspan<3, 2>()) & 0x0FFFU);
        if (bytes_left.size() - 5 < ES_info_length) {
            return false;
        }
        visit(elementary_stream{
            .stream_type = bytes_left[0],
            .elementary_PID =
                static_cast<std::uint16_t>(big_endian_16(bytes_left.subspan<1, 2>()) & 0x1FFFU),
            .ES_info_length = ES_info_length,
            .ES_info = bytes_left.subspan(5, ES_info_length),
        });
        bytes_left = bytes_left.subspan(5 + std::size_t{ES_info_length});
    }
    return true;
}

} // namespace conditional_access
