// Sections read from the bytes a caller holds: the header record, the bounded decode, and the
// descriptor walk, none of which reads a byte outside the span it is given.
#include <conditional_access/ca_section.hpp>

#include "embedded_section.hpp"
#include "record_printers.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

using conditional_access::CA_descriptor;
using conditional_access::CA_section;

struct Section_fixture {
    const char* name;
    std::vector<std::uint8_t> bytes; // exactly the section, max(8, 3 + section_length) bytes
    CA_section header;
    std::size_t descriptor_steps;
};

Section_fixture embedded()
{
    return {"Embedded",
            {embedded_section.begin(), embedded_section.end()},
            {0x01, 0x15, 0x05, 1, 0x00, 0x00},
            2};
}

// section_length 0xFFF, the most the 12-bit field can claim: 4098 bytes, 681 whole steps.
Section_fixture longest_claim()
{
    std::vector<std::uint8_t> bytes(3 + 0xFFF, 0x00);
    const auto header =
        std::to_array<std::uint8_t>({0x01, 0xBF, 0xFF, 0xFF, 0xFF, 0xCB, 0x00, 0x00});
    std::copy(header.begin(), header.end(), bytes.begin());
    return {"LongestClaim", bytes, {0x01, 0xFFF, 0x05, 1, 0x00, 0x00}, 681};
}

// section_length 2 claims fewer bytes than the header, which is still read whole.
Section_fixture header_claiming_less()
{
    return {"HeaderClaimingLess",
            {0x01, 0xB0, 0x02, 0xFF, 0xFF, 0xCB, 0x00, 0x00},
            {0x01, 0x02, 0x05, 1, 0x00, 0x00},
            0};
}

struct Span_case {
    Section_fixture section;
    std::size_t span_size; // less than the section cuts it short, more follows it with other bytes

    [[nodiscard]] bool holds_section() const
    {
        return span_size >= section.bytes.size();
    }
};

void PrintTo(const Span_case& c, std::ostream* out)
{
    *out << c.section.name << " in " << c.span_size << " bytes";
}

std::vector<Span_case> span_cases()
{
    std::vector<Span_case> cases;
    for (const std::size_t size : std::to_array<std::size_t>({0, 1, 2, 3, 7, 23, 24, 32})) {
        cases.push_back({embedded(), size});
    }
    for (const std::size_t size : std::to_array<std::size_t>({4097, 4098, 4106})) {
        cases.push_back({longest_claim(), size});
    }
    for (const std::size_t size : std::to_array<std::size_t>({7, 8, 14})) {
        cases.push_back({header_claiming_less(), size});
    }
    return cases;
}

// The span, on the heap at exactly its size so that the sanitizer build catches a read past it:
// the section cut short, or followed by bytes of 0x5A, which the dump would show were they read.
std::vector<std::uint8_t> span_bytes(const Span_case& c)
{
    std::vector<std::uint8_t> bytes(c.span_size, 0x5A);
    std::copy_n(c.section.bytes.begin(), std::min(c.section.bytes.size(), bytes.size()),
                bytes.begin());
    return bytes;
}

std::string pointer_form_dump(const std::vector<std::uint8_t>& section_bytes)
{
    CA_section section{};
    return output_of([&](std::FILE* out) {
        conditional_access::decode_ca_section(section, section_bytes.data(), out);
    });
}

class SectionSpan : public testing::TestWithParam<Span_case> {};

TEST_P(SectionSpan, ReadGivesTheHeaderOnlyWhenTheSpanHoldsTheSection)
{
    const std::vector<std::uint8_t> bytes = span_bytes(GetParam());

    const std::optional<CA_section> section = conditional_access::read_ca_section(bytes);

    ASSERT_EQ(section.has_value(), GetParam().holds_section());
    if (section) {
        EXPECT_EQ(*section, GetParam().section.header);
    }
}

TEST_P(SectionSpan, BoundedDecodePrintsWhatThePointerFormPrintsOrNothing)
{
    const std::vector<std::uint8_t> bytes = span_bytes(GetParam());
    const bool holds_section = GetParam().holds_section();
    const CA_section untouched{0xAA, 0xAAA, 0x0A, 0, 0xAA, 0xAA};
    CA_section section = untouched;
    bool decoded = false;

    const std::string output = output_of([&](std::FILE* out) {
        decoded = conditional_access::decode_ca_section(section, bytes, out);
    });

    EXPECT_EQ(decoded, holds_section);
    EXPECT_EQ(output, holds_section ? pointer_form_dump(GetParam().section.bytes) : "");
    EXPECT_EQ(section, holds_section ? GetParam().section.header : untouched);
}

TEST_P(SectionSpan, WalkVisitsEveryStepOrNothing)
{
    const std::vector<std::uint8_t> bytes = span_bytes(GetParam());
    std::size_t visits = 0;

    const bool walked = conditional_access::for_each_ca_descriptor(
        bytes, [&visits](const CA_descriptor&) { ++visits; });

    EXPECT_EQ(walked, GetParam().holds_section());
    EXPECT_EQ(visits, GetParam().holds_section() ? GetParam().section.descriptor_steps : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionSpan, testing::ValuesIn(span_cases()),
                         [](const auto& case_info) {
                             return case_info.param.section.name + std::string{"In"} +
                                    std::to_string(case_info.param.span_size) + "Bytes";
                         });

// Descriptor areas of 12 to 17 bytes, every remainder modulo 6: two whole steps each, and the
// trailing partial step, which would run past the section, is not visited. Each byte from byte 3
// on holds its own offset, so each step's fields show where it was read.
TEST(ForEachCaDescriptor, VisitsTheWholeStepsWhateverTheRemainder)
{
    const auto expected = std::to_array<CA_descriptor>({
        {0x08, 0x09, 0x0A0B, 0x0C0D},
        {0x0E, 0x0F, 0x1011, 0x1213},
    });
    for (std::uint8_t remainder = 0; remainder < 6; ++remainder) {
        const auto section_length = static_cast<std::uint8_t>(21 + remainder);
        SCOPED_TRACE(testing::Message() << "descriptor area of " << 12 + remainder << " bytes");
        std::vector<std::uint8_t> bytes{0x01, 0xB0, section_length};
        while (bytes.size() < 3U + section_length) {
            bytes.push_back(static_cast<std::uint8_t>(bytes.size()));
        }
        std::vector<CA_descriptor> visited;

        EXPECT_TRUE(conditional_access::for_each_ca_descriptor(
            bytes, [&visited](const CA_descriptor& descriptor) { visited.push_back(descriptor); }));

        EXPECT_EQ(visited, std::vector<CA_descriptor>(expected.begin(), expected.end()));
    }
}

TEST(SectionPrinting, PrintsSixFieldsInDumpOrderAndTheLongSeparator)
{
    struct Print_case {
        CA_section section;
        const char* field_lines;
    };
    const auto cases = std::to_array<Print_case>({
        {{0x01, 0x15, 0x05, 1, 0x00, 0x00},
         "table_id:0x1\nsection_length:0x15\nsection_number:0x0\n"
         "current_next_indicator:0x1\nversion_number:0x5\nlast_section_number:0x0\n"},
        {{0xFF, 0xFFF, 0x1F, 1, 0xFE, 0xFF},
         "table_id:0xff\nsection_length:0xfff\nsection_number:0xfe\n"
         "current_next_indicator:0x1\nversion_number:0x1f\nlast_section_number:0xff\n"},
        {{0x80, 0x00, 0x00, 0, 0x03, 0x07},
         "table_id:0x80\nsection_length:0x0\nsection_number:0x3\n"
         "current_next_indicator:0x0\nversion_number:0x0\nlast_section_number:0x7\n"},
    });
    for (const Print_case& c : cases) {
        SCOPED_TRACE(c.field_lines);

        const std::string output = output_of(
            [&](std::FILE* out) { conditional_access::print_ca_section(c.section, out); });

        EXPECT_EQ(output, c.field_lines + section_separator());
    }
}

} // namespace
