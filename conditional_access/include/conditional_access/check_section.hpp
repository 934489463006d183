// The checks a whole PSI section (PAT, CAT, PMT) gathered from a stream must pass before it is
// trusted.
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

} // namespace conditional_access
