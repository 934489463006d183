// The CRC_32 of MPEG-2 sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most
// significant bit first, no final inversion.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace conditional_access {

// The remainder after each byte value, built at compile time.
inline constexpr std::array<std::uint32_t, 256> crc_32_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t remainder = byte << 24U;
        for (int bit = 0; bit < 8; ++bit) {
            remainder =
                (remainder & 0x80000000U) != 0 ? remainder << 1U ^ 0x04C11DB7U : remainder << 1U;
        }
        table[byte] = remainder;
    }
    return table;
}();

// The CRC_32 of `bytes`. Over a whole section, its CRC_32 field included, it is 0 when the
// section is intact.
constexpr std::uint32_t crc_32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc = crc << 8U ^ crc_32_table[(crc >> 24U ^ byte) & 0xFFU];
    }
    return crc;
}

} // namespace conditional_access
