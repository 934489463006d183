// Multi-byte fields of sections and packets are stored most significant byte first.
#pragma once

#include <cstdint>
#include <span>

namespace conditional_access {

// The 16 bits in `bytes`, most significant byte first; the caller masks out the field.
constexpr std::uint16_t big_endian_16(std::span<const std::uint8_t, 2> bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8U | bytes[1]);
}

// The 32 bits in `bytes`, most significant byte first.
constexpr std::uint32_t big_endian_32(std::span<const std::uint8_t, 4> bytes)
{
    return std::uint32_t{bytes[0]} << 24U | std::uint32_t{bytes[1]} << 16U |
           std::uint32_t{bytes[2]} << 8U | std::uint32_t{bytes[3]};
}

} // namespace conditional_access
