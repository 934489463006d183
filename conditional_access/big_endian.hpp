// Multi-byte fields of a section are stored most significant byte first.
#pragma once

#include <cstdint>
#include <span>

namespace conditional_access {

// The 16 bits in `bytes`, most significant byte first; the caller masks out the field.
constexpr std::uint16_t big_endian_16(std::span<const std::uint8_t, 2> bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8U | bytes[1]);
}

} // namespace conditional_access
