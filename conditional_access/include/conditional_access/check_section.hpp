// The checks a whole PSI or SI section (PAT, CAT, PMT, SDT) or CA message section gathered from a
// stream must pass before it is trusted.
#pragma once

#include "fault.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// Checks the whole section at the start of `section_bytes`, in this order: table_id is
// `table_id`, section_syntax_indicator 1, section_length at least `least_section_length` and at
// most 1021, the span holds its 3 + section_length bytes, and CRC_32. Gives the first that fails,
// at offset 0 and with no_PID for the caller to fill in, or std::nullopt when all pass.
[[nodiscard]] std::optional<fault> check_psi_section(std::span<const std::uint8_t> section_bytes,
                                                     std::uint8_t table_id,
                                                     std::size_t least_section_length);

// The least section_length of a CA message section with section_syntax_indicator 1: room for its
// CRC_32.
inline constexpr std::size_t min_CA_message_section_length = 4;

// Checks the whole CA message section (an ECM or EMM, table_id 0x80 to 0x8F) at the start of
// `section_bytes`, whose contents are the CA system's own: nothing when its
// section_syntax_indicator is 0, else section_length from 4 to 4093, the span holding its 3 +
// section_length bytes, and CRC_32. Gives the first that fails as check_psi_section does.
[[nodiscard]] std::optional<fault>
check_CA_message_section(std::span<const std::uint8_t> section_bytes);

// check_psi_section for a program association section (table_id 0x00, section_length from 9),
// then its program loop: a whole number of 4-byte entries, else program_loop_past_end.
[[nodiscard]] std::optional<fault>
check_program_association_section(std::span<const std::uint8_t> section_bytes);

// check_psi_section for a program map section (table_id 0x02, section_length from 13), then its
// structure: program_info_length within the bytes before CRC_32, else program_info_past_end, and
// each elementary stream entry (5 bytes and its ES_info) within them, else program_loop_past_end.
[[nodiscard]] std::optional<fault>
check_program_map_section(std::span<const std::uint8_t> section_bytes);

// check_psi_section for a service description section of the actual transport stream (table_id
// 0x42, section_length from 12), then its service loop: each entry (5 bytes and its descriptors)
// within the bytes before CRC_32, else service_loop_past_end.
[[nodiscard]] std::optional<fault>
check_service_description_section(std::span<const std::uint8_t> section_bytes);

// The first descriptor loop of the whole, checked section in `section_bytes` whose last
// descriptor runs past the loop's end, as descriptor_past_area (where in the loop that descriptor
// starts, the loop's length; no_PID): a conditional access section's descriptor area, a program
// map section's program_info and then each ES_info, a service description section's
// descriptor loop of each service. std::nullopt when every loop ends right, and
// for a section of any other table.
[[nodiscard]] std::optional<fault>
check_descriptor_loops(std::span<const std::uint8_t> section_bytes);

} // namespace conditional_access
