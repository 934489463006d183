// The conditional access section record and the decoder that fills and prints it,
// descriptors included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes 0 to 7: table_id through last_section_number; the descriptor area follows.
inline constexpr std::size_t ca_section_header_size = 8;

struct CA_section {
    std::uint8_t table_id;
    std::uint16_t section_length; // 12 bits
    std::uint8_t version_number : 5;
    std::uint8_t current_next_indicator : 1;
    std::uint8_t section_number;
    std::uint8_t last_section_number;
};

// `section_bytes` must point at max(8, 3 + section_length) readable bytes, section_length being
// the 12 bits it carries in bytes 1 and 2.
void decode_ca_section(CA_section& section, const std::uint8_t* section_bytes,
                       std::FILE* out = stdout);
