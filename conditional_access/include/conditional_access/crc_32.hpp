// The CRC_32 of MPEG-2 sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most
// significant bit first, no final inversion.
#pragma once

#include "big_endian.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

// crc_32_tables[k][b]: what byte value b contributes to the CRC when k more bytes follow it,
// built at compile time. Table 0 is the classic byte-at-a-time table.
inline constexpr std::array<std::array<std::uint32_t, 256>, 8> crc_32_tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t remainder = byte << 24U;
        for (int bit = 0; bit < 8; ++bit) {
            remainder =
                (remainder & 0x80000000U) != 0 ? remainder << 1U ^ 0x04C11DB7U : remainder << 1U;
        }
        tables[0][byte] = remainder;
    }
    for (std::size_t k = 1; k != tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t before = tables[k - 1][byte];
            tables[k][byte] = before << 8U ^ tables[0][before >> 24U];
        }
    }
    return tables;
}();

// The CRC_32 of `bytes`. Over a whole section, its CRC_32 field included, it is 0 when the
// section is intact.
constexpr std::uint32_t crc_32(std::span<const std::uint8_t> bytes)
{
    const auto& t = crc_32_tables;
    std::uint32_t crc = 0xFFFFFFFFU;
    // Eight bytes at a time, each looked up apart, so that the lookups need not wait on each other.
    for (; bytes.size() >= 8; bytes = bytes.subspan(8)) {
        const std::uint32_t high = crc ^ big_endian_32(bytes.first<4>());
        crc = t[7][high >> 24U] ^ t[6][high >> 16U & 0xFFU] ^ t[5][high >> 8U & 0xFFU] ^
              t[4][high & 0xFFU] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
              t[0][bytes[7]];
    }
    for (const std::uint8_t byte : bytes) {
        crc = crc << 8U ^ t[0][(crc >> 24U ^ byte) & 0xFFU];
    }
    return crc;
}

} // namespace conditional_access
