// CRC_32: the check values, a whole section giving 0, and a single flipped bit caught.
#include <conditional_access/crc_32.hpp>

#include "embedded_section.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using conditional_access::crc_32;

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(Crc32, GivesTheCheckValues)
{
    EXPECT_EQ(crc_32(bytes_of("123456789")), 0x0376E6E7U);
    EXPECT_EQ(crc_32(std::span{embedded_section}.first(20)), 0xBCB6C7D3U);
    EXPECT_EQ(crc_32({}), 0xFFFFFFFFU);
}

TEST(Crc32, IsZeroOverAWholeSectionAndCatchesAnyFlippedBit)
{
    std::vector<std::uint8_t> section(embedded_section.begin(), embedded_section.end());
    EXPECT_EQ(crc_32(section), 0U);
    for (std::size_t bit = 0; bit < 8 * section.size(); ++bit) {
        section[bit / 8] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
        EXPECT_NE(crc_32(section), 0U) << "bit " << bit;
        section[bit / 8] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
    }
}

// The table is built at compile time, and the function can run there too.
static_assert(crc_32(std::span{embedded_section}) == 0);

} // namespace
