// The conditional access sections last printed, so that a table repeated in the stream is printed
// once.
#pragma once

#include "ca_section.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace conditional_access {

// The section last printed for each section_number and current_next_indicator (512 of them).
// Zero sizes: nothing printed yet.
struct printed_sections {
    std::array<std::uint16_t, 512> sizes{};
    std::array<std::array<std::uint8_t, max_ca_section_size>, 512> sections{};
};

// True when `section_bytes`, a whole conditional access section of at least 8 bytes, is not the
// one printed last with its section_number and current_next_indicator; it is then remembered as
// that one. False for a repetition.
bool remember_if_new(printed_sections& printed, std::span<const std::uint8_t> section_bytes);

} // namespace conditional_access
