// Decoding and printing of a conditional access section header, and the walk that hands
// each step of its descriptor area to the descriptor decoder.
#include "ca_section.hpp"

#include "ca_descriptor.hpp"

#include <span>

namespace {

// section_length counts every byte after its own field: header bytes 3 to 7 (five), the
// descriptor area, and the four bytes of CRC_32.
constexpr std::size_t section_length_besides_descriptor_area = 5 + 4;

void print_header(const CA_section& section, std::FILE* out)
{
    std::fprintf(out, "table_id:0x%x\n", unsigned{section.table_id});
    std::fprintf(out, "section_length:0x%x\n", unsigned{section.section_length});
    std::fprintf(out, "section_number:0x%x\n", unsigned{section.section_number});
    std::fprintf(out, "current_next_indicator:0x%x\n", unsigned{section.current_next_indicator});
    std::fprintf(out, "version_number:0x%x\n", unsigned{section.version_number});
    std::fprintf(out, "last_section_number:0x%x\n", unsigned{section.last_section_number});
    std::fprintf(out, "========================================================\n");
}

} // namespace

void decode_ca_section(CA_section& section, const std::uint8_t* section_bytes, std::FILE* out)
{
    const std::span<const std::uint8_t, ca_section_header_size> header{section_bytes,
                                                                       ca_section_header_size};

    section.table_id = header[0];
    // Byte 1 bits 7-4 are section_syntax_indicator, '0' and two reserved bits.
    section.section_length = static_cast<std::uint16_t>((header[1] & 0x0FU) << 8U | header[2]);
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (header[5] >> 1U) & 0x1FU;
    section.current_next_indicator = header[5] & 0x01U;
    section.section_number = header[6];
    section.last_section_number = header[7];

    print_header(section, out);

    // A section_length of 9 or less leaves no descriptor area.
    const std::size_t descriptor_area_length =
        section.section_length > section_length_besides_descriptor_area
            ? section.section_length - section_length_besides_descriptor_area
            : 0;
    const std::span<const std::uint8_t> descriptor_area =
        std::span{section_bytes, ca_section_header_size + descriptor_area_length}.subspan(
            ca_section_header_size);

    // Every step is taken to be one CA descriptor of six bytes; descriptor_length does not
    // steer the walk. A trailing step shorter than that is not decoded, since reading it would
    // run through CRC_32 and past the end of the section.
    for (std::span bytes_left = descriptor_area; bytes_left.size() >= ca_descriptor_size;
         bytes_left = bytes_left.subspan(ca_descriptor_size)) {
        decode_ca_descriptor(bytes_left.data(), out);
    }
}
