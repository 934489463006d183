// The CA descriptor record, and reading, printing and decoding one.
#pragma once

#include "big_endian.hpp"
#include "descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

namespace conditional_access {

// Every step of the dump's descriptor walk covers this many bytes: tag, length,
// the CA system identifier and CA_PID, with no private data.
inline constexpr std::size_t ca_descriptor_size = 6;

// descriptor_tag of the CA descriptor.
inline constexpr std::uint8_t ca_descriptor_tag = 0x09;

struct CA_descriptor {
    std::uint8_t descriptor_tag;
    std::uint8_t descriptor_length;
    std::uint16_t Ca_system_id;
    std::uint16_t CA_PID; // 13 bits

    bool operator==(const CA_descriptor&) const = default;
};

// Reads the four fields from the six bytes of one descriptor step; the tag is not checked and
// descriptor_length does not change what is read.
[[nodiscard]] constexpr CA_descriptor
read_ca_descriptor(std::span<const std::uint8_t, ca_descriptor_size> bytes)
{
    return {
        .descriptor_tag = bytes[0],
        .descriptor_length = bytes[1],
        .Ca_system_id = big_endian_16(bytes.subspan<2, 2>()),
        // The top three bits of byte 4 are reserved and may be set either way.
        .CA_PID = static_cast<std::uint16_t>(big_endian_16(bytes.subspan<4, 2>()) & 0x1FFFU),
    };
}

// The CA descriptor that `descriptor` holds: a value when its tag is 0x09 and descriptor_length
// is 4 or more. Its private data bytes are descriptor.descriptor_bytes after the first four.
[[nodiscard]] constexpr std::optional<CA_descriptor>
read_ca_descriptor(const descriptor& descriptor)
{
    if (descriptor.descriptor_tag != ca_descriptor_tag || descriptor.descriptor_length < 4) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = descriptor.descriptor_bytes;
    return CA_descriptor{
        .descriptor_tag = descriptor.descriptor_tag,
        .descriptor_length = descriptor.descriptor_length,
        .Ca_system_id = big_endian_16(bytes.subspan<0, 2>()),
        // The top three bits of byte 2 are reserved and may be set either way.
        .CA_PID = static_cast<std::uint16_t>(big_endian_16(bytes.subspan<2, 2>()) & 0x1FFFU),
    };
}

// Prints the four field lines and the 42-sign separator. `out` is an open stream, not null.
void print_ca_descriptor(const CA_descriptor& descriptor, std::FILE* out = stdout);

// Reads and prints the descriptor step at `descriptor_bytes`, which must point at six readable
// bytes. `out` is an open stream, not null.
void decode_ca_descriptor(const std::uint8_t* descriptor_bytes, std::FILE* out = stdout);

} // namespace conditional_access
