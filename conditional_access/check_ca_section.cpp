// The checks of a whole PSI section, and of a conditional access section in particular.
#include <conditional_access/big_endian.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/crc_32.hpp>
#include <conditional_access/psi_section.hpp>

namespace conditional_access {

std::optional<fault> check_psi_section(std::span<const std::uint8_t> section_bytes,
                                       std::uint8_t table_id, std::size_t least_section_length)
{
    const auto fault_of = [](fault_kind kind, std::size_t value, std::size_t reference) {
        return fault{kind, 0, no_PID, static_cast<std::uint32_t>(value),
                     static_cast<std::uint32_t>(reference)};
    };
    // Less than the section is no section at all; a gathered one is always whole.
    if (section_bytes.size() < 3) {
        return fault_of(fault_kind::section_cut_short, section_bytes.size(), 0);
    }
    if (section_bytes[0] != table_id) {
        return fault_of(fault_kind::wrong_table_id, section_bytes[0], table_id);
    }
    if ((section_bytes[1] & 0x80U) == 0) {
        return fault_of(fault_kind::section_syntax_indicator_0, 0, 1);
    }
    const std::size_t section_length = section_length_of(section_bytes.first<3>());
    if (section_length < least_section_length) {
        return fault_of(fault_kind::section_length_too_small, section_length, least_section_length);
    }
    if (section_length > max_psi_section_length) {
        return fault_of(fault_kind::section_length_too_large, section_length,
                        max_psi_section_length);
    }
    const std::size_t size = section_size_of(section_bytes.first<3>());
    if (section_bytes.size() < size) {
        return fault_of(fault_kind::section_cut_short, section_bytes.size(), size);
    }
    const std::span<const std::uint8_t> whole = section_bytes.first(size);
    if (crc_32(whole) != 0) {
        return fault_of(fault_kind::wrong_crc_32, big_endian_32(whole.last<4>()),
                        crc_32(whole.first(size - 4)));
    }
    return std::nullopt;
}

std::optional<fault> check_ca_section(std::span<const std::uint8_t> section_bytes)
{
    return check_psi_section(section_bytes, ca_section_table_id, min_ca_section_length);
}

} // namespace conditional_access
