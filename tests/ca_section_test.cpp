// Section decoding: the header record and its lines, and the walk over the descriptor area.
#include <conditional_access/ca_section.hpp>

#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using conditional_access::CA_section;
using conditional_access::decode_ca_section;

// `bytes` lives on the heap at exactly its size, so the sanitizer build catches any read past it.
std::string decode_to_text(CA_section& section, const std::vector<std::uint8_t>& bytes)
{
    return output_of([&](std::FILE* out) { decode_ca_section(section, bytes.data(), out); });
}

TEST(SectionDecoding, EmbeddedSectionGivesTheWholeDump)
{
    const std::vector<std::uint8_t> bytes(embedded_section.begin(), embedded_section.end());
    CA_section section{};

    EXPECT_EQ(decode_to_text(section, bytes), embedded_section_dump());

    EXPECT_EQ(section.table_id, 0x01);
    EXPECT_EQ(section.section_length, 0x15);
    EXPECT_EQ(section.version_number, 0x05);
    EXPECT_EQ(section.current_next_indicator, 0x01);
    EXPECT_EQ(section.section_number, 0x00);
    EXPECT_EQ(section.last_section_number, 0x00);
}

TEST(SectionDecoding, TopFourBitsOfByte1LeaveSectionLengthAlone)
{
    for (const std::uint8_t byte_1 : std::to_array<std::uint8_t>({0x00, 0x30, 0x70, 0xB0, 0xF0})) {
        SCOPED_TRACE(testing::Message() << "byte 1 = " << unsigned{byte_1});
        std::vector<std::uint8_t> bytes(embedded_section.begin(), embedded_section.end());
        bytes[1] = byte_1;
        CA_section section{};

        EXPECT_EQ(decode_to_text(section, bytes), embedded_section_dump());
    }
}

struct Byte_5_case {
    std::uint8_t byte_5;
    unsigned version_number;
    unsigned current_next_indicator;
    const char* lines;
};

TEST(SectionDecoding, Byte5SplitsIntoVersionNumberAndCurrentNextIndicator)
{
    const auto cases = std::to_array<Byte_5_case>({
        {0xCB, 0x05, 1, "current_next_indicator:0x1\nversion_number:0x5\n"},
        {0xCA, 0x05, 0, "current_next_indicator:0x0\nversion_number:0x5\n"},
        {0x3F, 0x1F, 1, "current_next_indicator:0x1\nversion_number:0x1f\n"},
        {0xC0, 0x00, 0, "current_next_indicator:0x0\nversion_number:0x0\n"},
        {0x3E, 0x1F, 0, "current_next_indicator:0x0\nversion_number:0x1f\n"},
    });
    for (const Byte_5_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 5 = " << unsigned{c.byte_5});
        // section_length 9: header and CRC_32, no descriptor area.
        const std::vector<std::uint8_t> bytes{0x01, 0xB0, 0x09, 0xFF, 0xFF, c.byte_5,
                                              0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
        CA_section section{};

        const std::string output = decode_to_text(section, bytes);

        EXPECT_EQ(section.version_number, c.version_number);
        EXPECT_EQ(section.current_next_indicator, c.current_next_indicator);
        EXPECT_EQ(output, "table_id:0x1\n"
                          "section_length:0x9\n"
                          "section_number:0x0\n" +
                              std::string{c.lines} + "last_section_number:0x0\n" +
                              section_separator());
    }
}

TEST(SectionDecoding, NothingIsValidatedAndDescriptorLengthDoesNotSteerTheWalk)
{
    const std::vector<std::uint8_t> bytes{
        0x80, 0x30, 0x15, 0x00, 0x00, 0x01, 0x03, 0x07, // table_id 0x80, section_length 21
        0x05, 0x0A, 0x00, 0x01, 0x1F, 0xFF,             // tag 0x05 claiming 10 bytes
        0x09, 0x00, 0xFF, 0xFF, 0xE0, 0x01,             // next step, six bytes on
        0x00, 0x00, 0x00, 0x00,                         // CRC_32, wrong and unread
    };
    CA_section section{};

    EXPECT_EQ(decode_to_text(section, bytes), "table_id:0x80\n"
                                              "section_length:0x15\n"
                                              "section_number:0x3\n"
                                              "current_next_indicator:0x1\n"
                                              "version_number:0x0\n"
                                              "last_section_number:0x7\n" +
                                                  section_separator() +
                                                  "descriptor_tag:0x5\n"
                                                  "descriptor_length:0xa\n"
                                                  "Ca_system_id:0x1\n"
                                                  "CA_PID:0x1fff\n" +
                                                  descriptor_separator() +
                                                  "descriptor_tag:0x9\n"
                                                  "descriptor_length:0x0\n"
                                                  "Ca_system_id:0xffff\n"
                                                  "CA_PID:0x1\n" +
                                                  descriptor_separator());
}

// The walk over descriptor areas of every shape. Each section is exactly
// max(8, 3 + section_length) bytes long; the byte at the start of each 6-byte step of the
// area holds the step's number, so the printed tags show which steps were decoded.
struct Walk_case {
    std::uint16_t section_length;
    std::size_t steps;
};

void PrintTo(const Walk_case& c, std::ostream* out)
{
    *out << "section_length " << c.section_length << ", " << c.steps << " steps";
}

class DescriptorWalk : public testing::TestWithParam<Walk_case> {};

std::vector<std::uint8_t> section_with_numbered_steps(std::uint16_t section_length)
{
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(8, 3U + section_length), 0xEE);
    bytes[0] = 0x01;
    bytes[1] = static_cast<std::uint8_t>(0xB0U | section_length >> 8U);
    bytes[2] = static_cast<std::uint8_t>(section_length & 0xFFU);
    const std::size_t area_end = bytes.size() - 4; // CRC_32 after the area
    for (std::size_t step = 0; 8 + 6 * step < area_end; ++step) {
        bytes[8 + 6 * step] = static_cast<std::uint8_t>(step);
    }
    return bytes;
}

std::vector<unsigned long> printed_tags(const std::string& dump)
{
    const std::string label = "descriptor_tag:0x";
    std::vector<unsigned long> tags;
    for (std::size_t at = dump.find(label); at != std::string::npos; at = dump.find(label, at)) {
        at += label.size();
        tags.push_back(std::stoul(dump.substr(at), nullptr, 16));
    }
    return tags;
}

TEST_P(DescriptorWalk, DecodesOnlyWholeSixByteSteps)
{
    const std::vector<std::uint8_t> bytes = section_with_numbered_steps(GetParam().section_length);
    CA_section section{};

    const std::string output = decode_to_text(section, bytes);

    std::vector<unsigned long> expected_tags;
    for (std::size_t step = 0; step < GetParam().steps; ++step) {
        expected_tags.push_back(step & 0xFFU);
    }
    EXPECT_EQ(printed_tags(output), expected_tags);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 7 + 5 * GetParam().steps);
    EXPECT_EQ(section.section_length, GetParam().section_length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorWalk,
    testing::Values(Walk_case{0, 0},      // shorter than its own header
                    Walk_case{5, 0},      // descriptor area of -4 bytes
                    Walk_case{9, 0},      // empty descriptor area
                    Walk_case{10, 0},     // 1 byte: no whole step
                    Walk_case{14, 0},     // 5 bytes
                    Walk_case{15, 1},     // 6 bytes
                    Walk_case{16, 1},     // 7: a partial step would read one byte past the section
                    Walk_case{20, 1},     // 11
                    Walk_case{21, 2},     // 12, as in the embedded section
                    Walk_case{22, 2},     // 13
                    Walk_case{27, 3},     // 18
                    Walk_case{45, 6},     // 36
                    Walk_case{1021, 168}, // the longest conditional access section
                    Walk_case{0xFFF, 681}), // the most the 12-bit field can claim
    [](const auto& case_info) {
        return "SectionLength" + std::to_string(case_info.param.section_length);
    });

} // namespace
