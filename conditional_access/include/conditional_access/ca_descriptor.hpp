// The CA descriptor record, and reading, printing and decoding one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace conditional_access {

// Every step of a section's descriptor walk covers this many bytes: tag, length,
// the CA system identifier and CA_PID, with no private data.
inline constexpr std::size_t ca_descriptor_size = 6;

struct CA_descriptor {
    std::uint8_t descriptor_tag;
    std::uint8_t descriptor_length;
    std::uint16_t Ca_system_id;
    std::uint16_t CA_PID; // 13 bits

    bool operator==(const CA_descriptor&) const = default;
};

// Reads the four fields from the six bytes of one descriptor step; the tag is not checked and
// descriptor_length does not change what is read.
[[nodiscard]] CA_descriptor
read_ca_descriptor(std::span<const std::uint8_t, ca_descriptor_size> bytes);

// Prints the four field lines and the 42-sign separator. `out` is an open stream, not null.
void print_ca_descriptor(const CA_descriptor& descriptor, std::FILE* out = stdout);

// Reads and prints the descriptor step at `descriptor_bytes`, which must point at six readable
// bytes. `out` is an open stream, not null.
void decode_ca_descriptor(const std::uint8_t* descriptor_bytes, std::FILE* out = stdout);

} // namespace conditional_access
