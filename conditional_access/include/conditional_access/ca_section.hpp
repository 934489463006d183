// The conditional access section record: reading, printing and decoding a section, and the
// walk over its descriptor area.
#pragma once

#include "ca_descriptor.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace conditional_access {

// Bytes 0 to 7: table_id through last_section_number; the descriptor area follows.
inline constexpr std::size_t ca_section_header_size = 8;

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
[[nodiscard]] std::optional<CA_section> read_ca_section(std::span<const std::uint8_t> bytes);

// Calls `visit` with each whole 6-byte step of the section's descriptor area, in order, and
// returns true; a trailing step of fewer than six bytes is not visited. Returns false, visiting
// nothing, when `section_bytes` holds less than the whole section (as read_ca_section).
template <std::invocable<const CA_descriptor&> Visit>
bool for_each_ca_descriptor(std::span<const std::uint8_t> section_bytes, Visit&& visit)
{
    const std::optional<CA_section> section = read_ca_section(section_bytes);
    if (!section) {
        return false;
    }
    // section_length counts every byte after its own field: header bytes 3 to 7 (five), the
    // descriptor area, and the four bytes of CRC_32. One of 9 or less leaves no area.
    constexpr std::size_t besides_area = 5 + 4;
    const std::size_t area_length =
        section->section_length > besides_area ? section->section_length - besides_area : 0;

    // Every step is taken to be one CA descriptor of six bytes; descriptor_length does not steer
    // the walk. A shorter trailing step would run through CRC_32 and past the section's end.
    for (std::span bytes_left = section_bytes.subspan(ca_section_header_size, area_length);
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

} // namespace conditional_access
