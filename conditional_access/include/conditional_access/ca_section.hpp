// The conditional access section record: reading, printing and decoding a section, the dump's
// walk over its descriptor area in fixed 6-byte steps, and the area itself for the walk by
// descriptor_length (descriptor.hpp).
#pragma once

#include "big_endian.hpp"
#include "ca_descriptor.hpp"
#include "descriptor.hpp"
#include "psi_section.hpp"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace conditional_access {

// Bytes 0 to 7: table_id through last_section_number; the descriptor area follows.
inline constexpr std::size_t ca_section_header_size = 8;

// The longest section_length a conditional access section may have, and so the most bytes a
// whole section takes.
inline constexpr std::size_t max_ca_section_length = max_psi_section_length;
inline constexpr std::size_t max_ca_section_size = max_psi_section_size;

// The least section_length that holds the header's five bytes after it and CRC_32, and so leaves
// a descriptor area, empty or not.
inline constexpr std::size_t min_ca_section_length = 5 + 4;

struct CA_section {
    std::uint8_t table_id;
    std::uint16_t section_length; // 12 bits
    std::uint8_t version_number : 5;
    std::uint8_t current_next_indicator : 1;
    std::uint8_t section_number;
    std::uint8_t last_section_number;

    bool operator==(const CA_section&) const = default;
};

// Reads the six header fields of the section at the start of `bytes`. Returns std::nullopt when
// `bytes` holds fewer than max(8, 3 + section_length) bytes; bytes after the section are ignored.
[[nodiscard]] constexpr std::optional<CA_section>
read_ca_section(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < ca_section_header_size) {
        return std::nullopt;
    }
    CA_section section{};
    section.table_id = bytes[0];
    section.section_length = section_length_of(bytes.first<3>());
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (bytes[5] >> 1U) & 0x1FU;
    section.current_next_indicator = bytes[5] & 0x01U;
    section.section_number = bytes[6];
    section.last_section_number = bytes[7];
    // The header is read whole even when section_length claims fewer bytes.
    if (bytes.size() < std::max(ca_section_header_size, section_size_of(bytes.first<3>()))) {
        return std::nullopt;
    }
    return section;
}

// The descriptor area of the whole section at the start of `section_bytes`: section_length - 9
// bytes from byte 8, between the header and CRC_32. Empty when section_length is below 9 or the
// span holds less than the whole section.
[[nodiscard]] constexpr std::span<const std::uint8_t>
descriptor_area(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<CA_section> section = read_ca_section(section_bytes);
    // section_length counts every byte after its own field: header bytes 3 to 7 (five), the
    // descriptor area, and the four bytes of CRC_32.
    if (!section || section->section_length < min_ca_section_length) {
        return {};
    }
    return section_bytes.subspan(ca_section_header_size,
                                 section->section_length - min_ca_section_length);
}

// The dump's walk, in fixed 6-byte steps whatever descriptor_length says (for_each_descriptor
// walks by it): visits each whole step of the descriptor area in order and returns true. False,
// visiting nothing, when `section_bytes` holds less than the whole section.
template <std::invocable<const CA_descriptor&> Visit>
constexpr bool for_each_ca_descriptor(std::span<const std::uint8_t> section_bytes, Visit&& visit)
{
    if (!read_ca_section(section_bytes)) {
        return false;
    }
    // Every step is taken to be one CA descriptor of six bytes; descriptor_length does not steer
    // the walk. A shorter trailing step would run through CRC_32 and past the section's end.
    for (std::span bytes_left = descriptor_area(section_bytes);
         bytes_left.size() >= ca_descriptor_size;
         bytes_left = bytes_left.subspan(ca_descriptor_size)) {
        visit(read_ca_descriptor(bytes_left.first<ca_descriptor_size>()));
    }
    return true;
}

// Prints the six header field lines and the 56-sign separator. `out` is an open stream, not null.
void print_ca_section(const CA_section& section, std::FILE* out = stdout);

// Reads the section at the start of `section_bytes` into `section` and prints it, each descriptor
// step included; returns true. When the span holds less than the whole section, prints nothing,
// leaves `section` as it was and returns false. `out` is an open stream, not null.
bool decode_ca_section(CA_section& section, std::span<const std::uint8_t> section_bytes,
                       std::FILE* out = stdout);

// As above, for `section_bytes` pointing at max(8, 3 + section_length) readable bytes,
// section_length being the 12 bits of bytes 1 and 2. `out` is an open stream, not null.
void decode_ca_section(CA_section& section, const std::uint8_t* section_bytes,
                       std::FILE* out = stdout);

// Prints the section in `section_bytes` as the scan does: print_ca_section, then print_descriptor
// for each descriptor walked by descriptor_length, up to one that runs past the area. False,
// printing nothing, when the span holds less than the whole section. `out` is open, not null.
bool print_section_by_descriptor_length(std::span<const std::uint8_t> section_bytes,
                                        std::FILE* out = stdout);

} // namespace conditional_access
