// Printing a conditional access section header, and decoding a whole section in the dump's
// 6-byte descriptor steps.
#include <conditional_access/ca_section.hpp>

namespace conditional_access {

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
    const std::size_t size =
        std::max(ca_section_header_size,
                 section_size_of(std::span<const std::uint8_t, 3>{section_bytes, 3}));
    decode_ca_section(section, std::span{section_bytes, size}, out);
}

} // namespace conditional_access
