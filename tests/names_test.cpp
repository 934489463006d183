// What the map calls things: CA systems by their allocation, at the ends of each range and
// between them, and streams by their stream_type or, for private data, their descriptors.
#include <conditional_access/ca_system_names.hpp>
#include <conditional_access/stream_kind.hpp>

#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

namespace ca = conditional_access;

TEST(CASystemName, NamesEachAllocationFromItsFirstIDToItsLast)
{
    struct Name_case {
        std::uint16_t CA_system_ID;
        std::string_view name;
    };
    for (const Name_case& c : std::vector<Name_case>{
             {0x0100, "Seca Mediaguard"},
             {0x01FF, "Seca Mediaguard"},
             {0x0500, "Viaccess"},
             {0x05FF, "Viaccess"},
             {0x0600, "Irdeto"},
             {0x06FF, "Irdeto"},
             {0x0900, "Videoguard"},
             {0x09FF, "Videoguard"},
             {0x0B00, "Conax"},
             {0x0BFF, "Conax"},
             {0x0D00, "Cryptoworks"},
             {0x0DFF, "Cryptoworks"},
             {0x1800, "Nagravision"},
             {0x1863, "Nagravision"},
             {0x18FF, "Nagravision"},
             {0x2600, "BISS"},
             {0x26FF, "BISS"},
             {0x4A2F, "AlphaCrypt"}, // a range of 16 against the next
             {0x4A30, "DVN Holdings"},
             {0x4AE1, "DRE-Crypt"}, // a range of two against the next
             {0x4AE2, "Microsoft"},
             {0x5601, "Verimatrix"}, // a single ID
             // Reserved, standardized, and allocations the library does not know.
             {0x0000, ""},
             {0x00FF, ""},
             {0x1A00, ""},
             {0x2700, ""},
             {0x4AED, ""},
             {0x5600, ""},
             {0x5602, ""},
             {0xFFFF, ""},
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.CA_system_ID);

        EXPECT_EQ(ca::CA_system_name(c.CA_system_ID), c.name);
        EXPECT_EQ(ca::CA_system_holder(c.CA_system_ID).empty(), c.name.empty());
    }
}

TEST(CASystemName, KeepsTheHolderOfTheAllocationBesideTheName)
{
    EXPECT_EQ(ca::CA_system_holder(0x0500), "France Telecom");
    EXPECT_EQ(ca::CA_system_holder(0x1883), "Kudelski SA");
    EXPECT_EQ(ca::CA_system_holder(0x0B00), "Norwegian Telekom");
}

TEST(StreamKind, FromTheStreamTypeOrForPrivateDataFromItsFirstDescriptorOfAKind)
{
    struct Kind_case {
        std::uint8_t stream_type;
        Bytes ES_info;
        std::string_view kind;
    };
    // An ISO 639 language descriptor, which says no kind.
    const Bytes language{0x0A, 0x04, 'e', 'n', 'g', 0x00};
    for (const Kind_case& c : std::vector<Kind_case>{
             {0x02, {}, "MPEG-2 video"},
             {0x1B, {}, "AVC video"},
             {0x24, {}, "HEVC video"},
             {0x0F, {}, "AAC audio"},
             {0x03, {}, "MPEG-1 audio"},
             {0x81, {}, "AC-3 audio"},
             {0x1B, {0x6A, 0x01, 0x00}, "AVC video"}, // descriptors matter for 0x06 only
             {0x00, {}, ""},                          // reserved
             {0x7E, {}, ""},
             {0xFF, {}, ""},
             {0x06, {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00}, "teletext"},
             {0x06, {0x59, 0x08, 'e', 'n', 'g', 0x10, 0x00, 0x01, 0x00, 0x01}, "subtitles"},
             {0x06, {0x6A, 0x01, 0x00}, "AC-3 audio"},
             {0x06, {0x7A, 0x01, 0x00}, "E-AC-3 audio"},
             {0x06, {0x7B, 0x00}, "DTS audio"},
             {0x06, {0x7C, 0x01, 0x00}, "AAC audio"},
             {0x06, {0x45, 0x00}, "VBI data"},
             {0x06, language + Bytes{0x6A, 0x01, 0x00}, "AC-3 audio"},
             {0x06, Bytes{0x56, 0x00, 0x6A, 0x00}, "teletext"}, // the first of a kind
             {0x06, language, ""},
             {0x06, {}, ""},
             {0x06, {0x0A, 0x09, 0x6A}, ""}, // the descriptor runs past the loop
         }) {
        SCOPED_TRACE(testing::Message() << "stream_type " << unsigned{c.stream_type} << ", "
                                        << c.ES_info.size() << " bytes of ES_info");

        EXPECT_EQ(ca::stream_kind(c.stream_type, c.ES_info), c.kind);
    }
}

} // namespace
