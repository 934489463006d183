// Reading and printing a conditional access section header, and decoding a whole section
// through the descriptor walk.
#include <conditional_access/ca_section.hpp>

#include "big_endian.hpp"

#include <algorithm>

namespace conditional_access {

namespace {

CA_section read_header(std::span<const std::uint8_t, ca_section_header_size> header)
{
    CA_section section{};
    section.table_id = header[0];
    // Byte 1 bits 7-4 are section_syntax_indicator, '0' and two reserved bits.
    section.section_length = big_endian_16(header.subspan<1, 2>()) & 0x0FFFU;
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (header[5] >> 1U) & 0x1FU;
    section.current_next_indicator = header[5] & 0x01U;
    section.section_number = header[6];
    section.last_section_number = header[7];
    return section;
}

// section_length counts the bytes after byte 2; the header is read whole even when it claims
// fewer.
std::size_t section_size(const CA_section& section)
{
    return std::max(ca_section_header_size, 3 + std::size_t{section.section_length});
}

} // namespace

std::optional<CA_section> read_ca_section(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < ca_section_header_size) {
        return std::nullopt;
    }
    const CA_section section = read_header(bytes.first<ca_section_header_size>());
    if (bytes.size() < section_size(section)) {
        return std::nullopt;
    }
    return section;
}

void print_ca_section(const CA_section& section, std::FILE* out)
{
    std::fprintf(out,
                 "table_id:0x%x\n"
                 "section_length:0x%x\n"
                 "section_number:0x%x\n"
                 "current_next_indicator:0x%x\n"
                 "version_number:0x%x\n"
                 "last_section_number:0x%x\n"
                 "========================================================\n",
                 unsigned{section.table_id}, unsigned{section.section_length},
                 unsigned{section.section_number}, unsigned{section.current_next_indicator},
                 unsigned{section.version_number}, unsigned{section.last_section_number});
}

bool decode_ca_section(CA_section& section, std::span<const std::uint8_t> section_bytes,
                       std::FILE* out)
{
    const std::optional<CA_section> read = read_ca_section(section_bytes);
    if (!read) {
        return false;
    }
    section = *read;
    print_ca_section(section, out);
    return for_each_ca_descriptor(section_bytes, [out](const CA_descriptor& descriptor) {
        print_ca_descriptor(descriptor, out);
    });
}

void decode_ca_section(CA_section& section, const std::uint8_t* section_bytes, std::FILE* out)
{
    // The header tells how many bytes the section spans; the caller vouches for that many.
    const CA_section header = read_header(std::span<const std::uint8_t, ca_section_header_size>{
        section_bytes, ca_section_header_size});
    decode_ca_section(section, std::span{section_bytes, section_size(header)}, out);
}

} // namespace conditional_access
