// The checks of a whole PSI section, and of each table's structure.
#include <conditional_access/big_endian.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/crc_32.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/program_association_section.hpp>
#include <conditional_access/program_map_section.hpp>
#include <conditional_access/psi_section.hpp>
#include <conditional_access/service_description_section.hpp>

namespace conditional_access {

namespace {

fault fault_of(fault_kind kind, std::size_t value, std::size_t reference)
{
    return fault{kind, 0, no_PID, static_cast<std::uint32_t>(value),
                 static_cast<std::uint32_t>(reference)};
}

// descriptor_past_area when the last descriptor of `loop` runs past its end.
std::optional<fault> check_descriptor_loop(std::span<const std::uint8_t> loop)
{
    std::size_t walked = 0;
    if (for_each_descriptor(loop, [&walked](const descriptor& descriptor) {
            walked += 2 + std::size_t{descriptor.descriptor_length};
        })) {
        return std::nullopt;
    }
    return fault_of(fault_kind::descriptor_past_area, walked, loop.size());
}

// The checks of a section with section_syntax_indicator 1 after that bit: section_length from
// `least_section_length` to `most_section_length`, the span holding its 3 + section_length bytes,
// and CRC_32.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the least and the most, in that order
std::optional<fault> check_length_and_crc_32(std::span<const std::uint8_t> section_bytes,
                                             std::size_t least_section_length,
                                             std::size_t most_section_length)
{
    const std::size_t section_length = section_length_of(section_bytes.first<3>());
    if (section_length < least_section_length) {
        return fault_of(fault_kind::section_length_too_small, section_length, least_section_length);
    }
    if (section_length > most_section_length) {
        return fault_of(fault_kind::section_length_too_large, section_length, most_section_length);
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

} // namespace

// NOLINTBEGIN(bugprone-easily-swappable-parameters): a table_id, then a length
std::optional<fault> check_psi_section(std::span<const std::uint8_t> section_bytes,
                                       std::uint8_t table_id, std::size_t least_section_length)
// NOLINTEND(bugprone-easily-swappable-parameters)
{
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
    return check_length_and_crc_32(section_bytes, least_section_length, max_psi_section_length);
}

std::optional<fault> check_CA_message_section(std::span<const std::uint8_t> section_bytes)
{
    if (section_bytes.size() < 3) {
        return fault_of(fault_kind::section_cut_short, section_bytes.size(), 0);
    }
    if ((section_bytes[1] & 0x80U) == 0) {
        return std::nullopt;
    }
    return check_length_and_crc_32(section_bytes, min_CA_message_section_length,
                                   max_private_section_length);
}

std::optional<fault> check_ca_section(std::span<const std::uint8_t> section_bytes)
{
    return check_psi_section(section_bytes, ca_section_table_id, min_ca_section_length);
}

std::optional<fault> check_program_association_section(std::span<const std::uint8_t> section_bytes)
{
    if (std::optional<fault> failed = check_psi_section(section_bytes, program_association_table_id,
                                                        min_program_association_section_length)) {
        return failed;
    }
    if (!for_each_program(section_bytes, [](const program_association&) {})) {
        const std::size_t loop = program_loop(section_bytes).size();
        return fault_of(fault_kind::program_loop_past_end, loop / 4 * 4, loop);
    }
    return std::nullopt;
}

std::optional<fault> check_program_map_section(std::span<const std::uint8_t> section_bytes)
{
    if (std::optional<fault> failed = check_psi_section(section_bytes, program_map_table_id,
                                                        min_program_map_section_length)) {
        return failed;
    }
    const std::optional<program_map_loops> loops = program_map_loops_of(section_bytes);
    if (!loops) {
        return fault_of(fault_kind::program_info_past_end,
                        read_program_map_section(section_bytes)->program_info_length,
                        program_map_body(section_bytes).size());
    }
    std::size_t walked = 0;
    if (!for_each_elementary_stream(section_bytes, [&walked](const elementary_stream& stream) {
            walked += 5 + std::size_t{stream.ES_info_length};
        })) {
        return fault_of(fault_kind::program_loop_past_end, walked,
                        loops->elementary_streams.size());
    }
    return std::nullopt;
}

std::optional<fault> check_service_description_section(std::span<const std::uint8_t> section_bytes)
{
    if (std::optional<fault> failed = check_psi_section(section_bytes, service_description_table_id,
                                                        min_service_description_section_length)) {
        return failed;
    }
    std::size_t walked = 0;
    if (!for_each_service(section_bytes, [&walked](const service_entry& service) {
            walked += 5 + service.descriptors.size();
        })) {
        return fault_of(fault_kind::service_loop_past_end, walked,
                        service_loop(section_bytes).size());
    }
    return std::nullopt;
}

std::optional<fault> check_descriptor_loops(std::span<const std::uint8_t> section_bytes)
{
    switch (section_bytes.empty() ? 0xFF : section_bytes[0]) {
    case ca_section_table_id:
        return check_descriptor_loop(descriptor_area(section_bytes));
    case program_map_table_id: {
        std::optional<fault> failed = check_descriptor_loop(program_info(section_bytes));
        for_each_elementary_stream(section_bytes, [&failed](const elementary_stream& stream) {
            if (!failed) {
                failed = check_descriptor_loop(stream.ES_info);
            }
        });
        return failed;
    }
    case service_description_table_id: {
        std::optional<fault> failed;
        for_each_service(section_bytes, [&failed](const service_entry& service) {
            if (!failed) {
                failed = check_descriptor_loop(service.descriptors);
            }
        });
        return failed;
    }
    default:
        return std::nullopt;
    }
}

} // namespace conditional_access
