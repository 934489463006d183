// The descriptor loop walked by descriptor_length, the CA descriptor read from a descriptor, and
// the descriptor area of a section.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/descriptor.hpp>

#include "embedded_section.hpp"
#include "stream_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace ca = conditional_access;
using Bytes = std::vector<std::uint8_t>;

// Each descriptor visited, as its tag, its length and where its bytes start in the area.
struct Visited {
    std::uint8_t tag;
    std::uint8_t length;
    // Counted from the start of the area, so it is 2 more than the offset of the descriptor's tag.
    std::size_t bytes_at;

    // Lets whole vectors of visits be compared, so order and number count as well.
    bool operator==(const Visited&) const = default;
};

struct Loop_case {
    const char* name;
    Bytes area;
    std::vector<Visited> visited;
    // False when the last descriptor runs past the area or lacks its length byte; those before it
    // are still visited.
    bool ends_exactly;
};

TEST(DescriptorLoop, VisitsEachDescriptorByItsLength)
{
    // In "ending exactly" the first descriptor takes bytes 0 to 5, so the second has its tag at 6
    // and its bytes at 8. "One byte over" differs in the second length alone: 2 bytes claimed with
    // 1 left, so that descriptor is not visited.
    const std::vector<Loop_case> cases{
        {"empty", {}, {}, true},
        {"ending exactly",
         {0x09, 0x04, 1, 2, 3, 4, 0x80, 0x01, 5},
         {{0x09, 4, 2}, {0x80, 1, 8}},
         true},
        {"private data", {0x09, 0x07, 1, 2, 3, 4, 5, 6, 7}, {{0x09, 7, 2}}, true},
        {"zero lengths", {0x52, 0x00, 0x53, 0x00}, {{0x52, 0, 2}, {0x53, 0, 4}}, true},
        {"one byte over", {0x09, 0x04, 1, 2, 3, 4, 0x80, 0x02, 5}, {{0x09, 4, 2}}, false},
        {"lone tag byte", {0x09, 0x04, 1, 2, 3, 4, 0x80}, {{0x09, 4, 2}}, false},
        {"only a tag byte", {0x80}, {}, false},
        {"first over", {0x09, 0xFF, 1, 2}, {}, false},
    };
    for (const Loop_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Visited> visited;

        const bool ends_exactly = ca::for_each_descriptor(c.area, [&](const ca::descriptor& d) {
            // A failed assertion leaves only this callback, not the test; the visit then goes
            // unrecorded and the comparison below fails too.
            ASSERT_EQ(d.descriptor_bytes.size(), d.descriptor_length);
            visited.push_back(
                {d.descriptor_tag, d.descriptor_length,
                 static_cast<std::size_t>(d.descriptor_bytes.data() - c.area.data())});
        });

        EXPECT_EQ(ends_exactly, c.ends_exactly);
        EXPECT_EQ(visited, c.visited);
    }
}

TEST(DescriptorLoop, ReadsACaDescriptorOnlyFromTag9OfLength4OrMore)
{
    // The CA_PID is the low 13 bits of its two bytes: 0xE600 without the top three bits is 0x0600.
    // The fifth byte is private data and must not change the fields read.
    const Bytes bytes{0xEA, 0x30, 0xE6, 0x00, 0xAA};
    struct Ca_case {
        std::uint8_t tag;
        std::uint8_t length;
        std::optional<ca::CA_descriptor> read;
    };
    for (const Ca_case& c : std::vector<Ca_case>{
             {0x09, 4, ca::CA_descriptor{0x09, 4, 0xEA30, 0x0600}},
             {0x09, 5, ca::CA_descriptor{0x09, 5, 0xEA30, 0x0600}},
             {0x09, 3, std::nullopt},
             {0x0A, 4, std::nullopt},
         }) {
        SCOPED_TRACE(testing::Message()
                     << "tag " << unsigned{c.tag} << ", length " << unsigned{c.length});
        // The span is cut to the stated length, so that both agree, as they do in descriptors from
        // the loop.
        const ca::descriptor descriptor{c.tag, c.length, std::span{bytes}.first(c.length)};

        EXPECT_EQ(ca::read_ca_descriptor(descriptor), c.read);
    }
}

TEST(DescriptorPrinting, PrintsCaDescriptorsWithPrivateDataAndOthersWithTheirBytes)
{
    const Bytes bytes{0x4A, 0x30, 0xE6, 0x00, 0x0F, 0xA0};
    struct Print_case {
        ca::descriptor descriptor;
        std::string lines;
    };
    // Bytes past the fourth are printed as private data, with leading zeros kept: 0x0fa0. A
    // descriptor with tag 9 but only 2 bytes cannot hold the CA fields and is printed like any
    // other tag, and one of length 0 has no line for its bytes.
    for (const Print_case& c : std::vector<Print_case>{
             {{0x09, 4, std::span{bytes}.first(4)}, embedded_first_descriptor_dump()},
             {{0x09, 6, std::span{bytes}},
              "descriptor_tag:0x9\ndescriptor_length:0x6\nCa_system_id:0x4a30\nCA_PID:0x600\n"
              "private_data_bytes:0x0fa0\n" +
                  descriptor_separator()},
             {{0x09, 2, std::span{bytes}.first(2)},
              "descriptor_tag:0x9\ndescriptor_length:0x2\ndescriptor_bytes:0x4a30\n" +
                  descriptor_separator()},
             {{0xFF, 0, {}},
              "descriptor_tag:0xff\ndescriptor_length:0x0\n" + descriptor_separator()},
         }) {
        SCOPED_TRACE(c.lines);

        EXPECT_EQ(output_of([&](std::FILE* out) { ca::print_descriptor(c.descriptor, out); }),
                  c.lines);
    }
}

TEST(DescriptorArea, LiesBetweenTheHeaderAndCrc32)
{
    const std::span<const std::uint8_t> section{embedded_section};
    // Of the section's 24 bytes, 8 are header and 4 are CRC_32, which leaves 12.
    EXPECT_EQ(ca::descriptor_area(section).data(), section.data() + 8);
    EXPECT_EQ(ca::descriptor_area(section).size(), 12U);
    // section_length 9 and 5: no area; a span that does not hold the whole section: none either.
    EXPECT_TRUE(ca::descriptor_area(Bytes{0x01, 0xB0, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0}).empty());
    // A section_length of 5 makes 3 + 5 = 8 bytes, fewer than the 12 that header and CRC_32 take,
    // so the size must not be found by a plain unsigned subtraction, which would wrap. A length of
    // 9 makes exactly 12 and leaves nothing between them.
    EXPECT_TRUE(ca::descriptor_area(Bytes{0x01, 0xB0, 0x05, 0, 0, 0, 0, 0}).empty());
    EXPECT_TRUE(ca::descriptor_area(section.first(23)).empty());
}

TEST(DescriptorPrinting, PrintsAWholeSectionByDescriptorLength)
{
    const Bytes bytes(embedded_section.begin(), embedded_section.end());

    EXPECT_EQ(output_of([&](std::FILE* out) {
                  EXPECT_TRUE(ca::print_section_by_descriptor_length(bytes, out));
              }),
              embedded_section_dump());
    // One byte short of the section, the printer must refuse before it writes anything, so the
    // output is empty rather than a partial dump.
    EXPECT_EQ(output_of([&](std::FILE* out) {
                  EXPECT_FALSE(
                      ca::print_section_by_descriptor_length(std::span{bytes}.first(23), out));
              }),
              "");
}

} // namespace
