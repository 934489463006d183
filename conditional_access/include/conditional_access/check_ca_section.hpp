// The checks a whole section gathered from a stream must pass before it is trusted.
#pragma once

#include "ca_section.hpp"
#include "fault.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// Checks the whole section in `section_bytes` (3 + section_length bytes), in this order: table_id
// 0x01, section_syntax_indicator 1, section_length 9 or more, and CRC_32. Gives the first that
// fails, at offset 0 and PID 0 for the caller to fill in, or std::nullopt when all pass.
[[nodiscard]] std::optional<fault> check_ca_section(std::span<const std::uint8_t> section_bytes);

} // namespace conditional_access
