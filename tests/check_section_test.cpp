// The checks of a whole section held by the caller, in their order, and the words of what fails:
// a section from no stream belongs to no PID, and its faults say none.
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/fault.hpp>

#include "embedded_section.hpp"
#include "fault_lines.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;

struct Check_case {
    const char* name;
    Bytes section;
    std::string failure; // the reason of the first check that fails; empty when all pass
};

void PrintTo(const Check_case& c, std::ostream* out)
{
    *out << c.name;
}

Bytes embedded_with(std::size_t at, std::uint8_t byte)
{
    Bytes section{embedded_section.begin(), embedded_section.end()};
    section[at] = byte;
    return section;
}

std::vector<Check_case> check_cases()
{
    const Bytes embedded{embedded_section.begin(), embedded_section.end()};
    return {
        {"WholeRightSection", embedded, ""},
        {"BytesAfterTheSectionIgnored", embedded + Bytes{0xFF, 0xFF}, ""},
        {"WrongTableId", with_crc_32(slice(embedded_with(0, 0x02), 0, 20)),
         "table_id 0x02 is not 0x01, section dropped"},
        {"SectionSyntaxIndicator0", with_crc_32(slice(embedded_with(1, 0x30), 0, 20)),
         "section_syntax_indicator 0, section dropped"},
        {"SectionLengthBelow9",
         {0x01, 0xB0, 0x08, 0xFF, 0xFF, 0xCB, 0x00, 0x00, 0x00, 0x00, 0x00},
         "section_length 8 below 9, section dropped"},
        // Right in every other way, its CRC_32 included.
        {"SectionLengthOver1021", ca_section(Bytes(1989 - 9, 0x00)),
         "section_length 1989 over 1021, section dropped"},
        {"SectionLength1021", ca_section(Bytes(1021 - 9, 0x00)), ""},
        {"SpanShorterThanTheSection", slice(embedded, 0, 10),
         "section cut short at 10 of 24 bytes, section dropped"},
        {"SpanShorterThanThreeBytes", slice(embedded, 0, 2),
         "section cut short after 2 of its first 3 bytes, section dropped"},
        {"WrongCRC32", embedded_with(23, 0xD4), "CRC_32 0xbcb6c7d4 is wrong, section dropped"},
    };
}

class SectionCheck : public testing::TestWithParam<Check_case> {};

TEST_P(SectionCheck, GivesTheFirstFailureWithNoPID)
{
    const std::optional<ca::fault> failed = ca::check_ca_section(GetParam().section);

    if (GetParam().failure.empty()) {
        EXPECT_FALSE(failed.has_value());
        return;
    }
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->PID, ca::no_PID);
    EXPECT_EQ(reason_of(*failed), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionCheck, testing::ValuesIn(check_cases()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

TEST(SectionCheck, TakesTheTableIdAndLeastLengthOfEachTable)
{
    // A program association section with one program: 13 bytes after section_length.
    const Bytes PAT =
        with_crc_32({0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00});

    EXPECT_FALSE(ca::check_psi_section(PAT, 0x00, 9).has_value());
    EXPECT_EQ(ca::check_psi_section(PAT, 0x00, 14)->kind, ca::fault_kind::section_length_too_small);
    EXPECT_EQ(ca::check_psi_section(PAT, 0x02, 9)->kind, ca::fault_kind::wrong_table_id);
}

// A CA message section's contents are the CA system's own: only a section that has them
// (section_syntax_indicator 1) has its section_length, up to 4093, and CRC_32 checked.
TEST(CAMessageSectionCheck, ChecksTheLengthAndCRC32OfASectionThatHasThem)
{
    const Bytes long_EMM = with_crc_32(Bytes{0x82, 0xBF, 0xFD} + Bytes(4093 - 4, 0x5A));
    Bytes wrong_crc_32 = long_EMM;
    wrong_crc_32.back() ^= 0x01U;
    struct Case {
        const char* name;
        Bytes section;
        std::optional<ca::fault_kind> failure;
    };
    const std::vector<Case> cases = {
        {"no syntax, contents unchecked", {0x80, 0x70, 0x03, 0x01, 0x02, 0x03}, std::nullopt},
        {"section_length 4093", long_EMM, std::nullopt},
        {"no room for CRC_32",
         {0x81, 0xB0, 0x03, 0x01, 0x02, 0x03},
         ca::fault_kind::section_length_too_small},
        {"wrong CRC_32", wrong_crc_32, ca::fault_kind::wrong_crc_32},
        {"cut short", slice(long_EMM, 0, 188), ca::fault_kind::section_cut_short},
    };
    for (const Case& c : cases) {
        const std::optional<ca::fault> failed = ca::check_CA_message_section(c.section);
        EXPECT_EQ(failed ? std::optional{failed->kind} : std::nullopt, c.failure) << c.name;
    }
}

} // namespace
