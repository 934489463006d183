// CA descriptor steps: six bytes read into a record, the record printed as five lines.
#include <conditional_access/ca_descriptor.hpp>

#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

using conditional_access::CA_descriptor;
using conditional_access::ca_descriptor_size;

struct Descriptor_case {
    const char* name;
    std::array<std::uint8_t, ca_descriptor_size> bytes;
    CA_descriptor record;
    const char* field_lines;
};

const auto descriptor_cases = std::to_array<Descriptor_case>({
    {"FirstEmbedded",
     {0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00},
     {0x09, 0x04, 0x4A30, 0x0600},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a30\nCA_PID:0x600\n"},
    {"SecondEmbedded",
     {0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00},
     {0x09, 0x04, 0x4A02, 0x0500},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a02\nCA_PID:0x500\n"},
    {"ReservedBitsClear",
     {0x09, 0x04, 0x4A, 0x30, 0x06, 0x00},
     {0x09, 0x04, 0x4A30, 0x0600},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a30\nCA_PID:0x600\n"},
    {"LargestCAPID",
     {0x09, 0x04, 0x12, 0x34, 0xFF, 0xFF},
     {0x09, 0x04, 0x1234, 0x1FFF},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x1234\nCA_PID:0x1fff\n"},
    {"ZeroCASystemAndCAPID",
     {0x09, 0x04, 0x00, 0x00, 0xE0, 0x00},
     {0x09, 0x04, 0x0000, 0x0000},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x0\nCA_PID:0x0\n"},
    {"OtherTagAndLength",
     {0x0A, 0x0C, 0xFF, 0xFF, 0x1F, 0xFE},
     {0x0A, 0x0C, 0xFFFF, 0x1FFE},
     "descriptor_tag:0xa\ndescriptor_length:0xc\nCa_system_id:0xffff\nCA_PID:0x1ffe\n"},
});

void PrintTo(const Descriptor_case& c, std::ostream* out)
{
    *out << c.name;
}

class DescriptorDecoding : public testing::TestWithParam<Descriptor_case> {
  protected:
    // A heap copy of exactly six bytes, so the sanitizer build catches any read past them.
    const std::vector<std::uint8_t> bytes{GetParam().bytes.begin(), GetParam().bytes.end()};
};

TEST_P(DescriptorDecoding, PrintsFourFieldsAndTheShortSeparator)
{
    const std::string output = output_of(
        [&](std::FILE* out) { conditional_access::decode_ca_descriptor(bytes.data(), out); });

    EXPECT_EQ(output, GetParam().field_lines + descriptor_separator());
}

TEST_P(DescriptorDecoding, ReadsTheFourFields)
{
    const CA_descriptor record = conditional_access::read_ca_descriptor(
        std::span<const std::uint8_t, ca_descriptor_size>{bytes.data(), ca_descriptor_size});

    EXPECT_EQ(record, GetParam().record);
}

TEST_P(DescriptorDecoding, PrintsTheRecordAsFiveLines)
{
    const std::string output = output_of(
        [&](std::FILE* out) { conditional_access::print_ca_descriptor(GetParam().record, out); });

    EXPECT_EQ(output, GetParam().field_lines + descriptor_separator());
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorDecoding, testing::ValuesIn(descriptor_cases),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

} // namespace
