// CA descriptor decoding: six bytes in, five lines out.
#include "ca_descriptor.hpp"

#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Descriptor_case {
    const char* name;
    std::array<std::uint8_t, ca_descriptor_size> bytes;
    const char* field_lines;
};

const auto descriptor_cases = std::to_array<Descriptor_case>({
    {"first_embedded",
     {0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a30\nCA_PID:0x600\n"},
    {"second_embedded",
     {0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a02\nCA_PID:0x500\n"},
    {"reserved_bits_clear",
     {0x09, 0x04, 0x4A, 0x30, 0x06, 0x00},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x4a30\nCA_PID:0x600\n"},
    {"largest_CA_PID",
     {0x09, 0x04, 0x12, 0x34, 0xFF, 0xFF},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x1234\nCA_PID:0x1fff\n"},
    {"zero_CA_system_and_CA_PID",
     {0x09, 0x04, 0x00, 0x00, 0xE0, 0x00},
     "descriptor_tag:0x9\ndescriptor_length:0x4\nCa_system_id:0x0\nCA_PID:0x0\n"},
    {"other_tag_and_length",
     {0x0A, 0x0C, 0xFF, 0xFF, 0x1F, 0xFE},
     "descriptor_tag:0xa\ndescriptor_length:0xc\nCa_system_id:0xffff\nCA_PID:0x1ffe\n"},
});

void PrintTo(const Descriptor_case& c, std::ostream* out)
{
    *out << c.name;
}

class Descriptor_decoding : public testing::TestWithParam<Descriptor_case> {};

TEST_P(Descriptor_decoding, PrintsFourFieldsAndTheShortSeparator)
{
    // A heap copy of exactly six bytes, so the sanitizer build catches any read past them.
    const std::vector<std::uint8_t> bytes(GetParam().bytes.begin(), GetParam().bytes.end());

    const std::string output =
        output_of([&](std::FILE* out) { decode_ca_descriptor(bytes.data(), out); });

    EXPECT_EQ(output, GetParam().field_lines + descriptor_separator());
}

INSTANTIATE_TEST_SUITE_P(Cases, Descriptor_decoding, testing::ValuesIn(descriptor_cases),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

} // namespace
