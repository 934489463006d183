// The CA descriptor record and the decoder that fills and prints one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every step of a section's descriptor walk covers this many bytes: tag, length,
// the CA system identifier and CA_PID, with no private data.
inline constexpr std::size_t ca_descriptor_size = 6;

struct CA_descriptor {
    std::uint8_t descriptor_tag;
    std::uint8_t descriptor_length;
    std::uint16_t Ca_system_id;
    std::uint16_t CA_PID; // 13 bits
};

// `descriptor` must point at six readable bytes, whatever its descriptor_length says.
void decode_ca_descriptor(const std::uint8_t* descriptor, std::FILE* out = stdout);
