// The checks a whole conditional access section gathered from a stream must pass before it is
// trusted.
#pragma once

#include "check_section.hpp"
#include "fault.hpp"

#include <optional>
#include <span>

namespace conditional_access {

// check_psi_section for a conditional access section: table_id 0x01, section_length from 9 to
// 1021.
[[nodiscard]] std::optional<fault> check_ca_section(std::span<const std::uint8_t> section_bytes);

} // namespace conditional_access
