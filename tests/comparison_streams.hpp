// Streams to compare the map with another analyser's dissection by hand
// (tests/compare_with_tshark.sh): services named in the default table with a diacritic, in ISO
// 8859-5 and in UTF-8, an SDT in two sections, and PMTs that no PAT lists.
#pragma once

#include "example_streams.hpp"
#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <cstdint>
#include <vector>

namespace comparison_streams {

// A PAT of programs 1 and 0x2263 on PIDs 0x0100 and 0x0200, their PMTs (video and audio, the
// second program's audio teletext by its descriptor), and `SDT_packets` after them.
inline Bytes two_programs_with(const Bytes& SDT_packets)
{
    using namespace map_streams;
    const Bytes teletext{0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00};
    return packet_of(0x0000,
                     PAT_section({{1, 0x0100}, {0x2263, 0x0200}}, {.bytes_3_and_4 = 0x0421})) +
           packet_of(0x0100, PMT_section(1, 0x0101, CA_descriptor_bytes(0x0500, 0x0600),
                                         {{0x1B, 0x0101}, {0x0F, 0x0102}})) +
           packet_of(0x0200,
                     PMT_section(0x2263, 0x0201, {}, {{0x24, 0x0201}, {0x06, 0x0202, teletext}})) +
           SDT_packets;
}

inline Bytes SDT_of(const Bytes& first_name, const Bytes& second_name, const Bytes& provider)
{
    return map_streams::packet_of(
        0x0011, SDT_section({{1, service_descriptor_bytes(0x01, provider, first_name)},
                             {0x2263, service_descriptor_bytes(0x02, provider, second_name)}},
                            {.bytes_3_and_4 = 0x0421}));
}

inline std::vector<example_streams::Example> all()
{
    using map_streams::packet_of;
    // "Вести" and "Россия" in ISO/IEC 8859-5, after the byte that selects it.
    const Bytes vesti{0x01, 0xB2, 0xD5, 0xE1, 0xE2, 0xD8};
    const Bytes rossiya{0x01, 0xC0, 0xDE, 0xE1, 0xE1, 0xD8, 0xEF};
    const Bytes utf8 = Bytes{0x15} + text_bytes("\u017B\u00F3\u0142w TV");
    const Bytes provider = text_bytes("Example Media");
    return {
        // "Premi\u00E8re" with 0xC1, the grave accent, before its e; "Caf\u00E9" with 0xC2.
        {"default_table.ts",
         two_programs_with(SDT_of(text_bytes("Premi") + Bytes{0xC1, 'e'} + text_bytes("re"),
                                  text_bytes("Caf") + Bytes{0xC2, 'e'}, provider))},
        {"iso_8859_5.ts", two_programs_with(SDT_of(vesti, rossiya, Bytes{0x01, 0xBC, 0xB8, 0xC0}))},
        {"utf_8.ts", two_programs_with(SDT_of(utf8, Bytes{0x15} + text_bytes("News 24"),
                                              Bytes{0x15} + text_bytes("\u00C9dition")))},
        {"two_sections.ts",
         two_programs_with(
             packet_of(0x0011, SDT_section({{1, service_descriptor_bytes(0x01, provider,
                                                                         text_bytes("One"))}},
                                           {.bytes_3_and_4 = 0x0421, .last_section_number = 1})) +
             packet_of(
                 0x0011,
                 SDT_section(
                     {{0x2263, service_descriptor_bytes(0x01, provider, text_bytes("Two"))}},
                     {.bytes_3_and_4 = 0x0421, .section_number = 1, .last_section_number = 1}),
                 1))},
        // Two PMTs and no PAT; an SDT of their services and of one no PMT has.
        {"unlisted.ts",
         packet_of(0x0300, PMT_section(5, 0x0301, {}, {{0x1B, 0x0301}, {0x81, 0x0302}})) +
             packet_of(0x0200, PMT_section(4, 0x0201, CA_descriptor_bytes(0x1811, 0x0700),
                                           {{0x02, 0x0201}, {0x03, 0x0202}})) +
             packet_of(
                 0x0011,
                 SDT_section({{4, service_descriptor_bytes(0x01, provider, text_bytes("Four"))},
                              {5, service_descriptor_bytes(0x01, provider, text_bytes("Five"))},
                              {6, service_descriptor_bytes(0x01, provider, text_bytes("Six"))}}))},
    };
}

} // namespace comparison_streams
