// What programs built against earlier 1.x releases call in the shared library and programs built
// now no longer do. read_ca_section and the 6-byte read_ca_descriptor were out of line in 1.0
// and are constexpr in their headers since 1.1, so a new caller inlines them; a 1.0 program still
// looks them up by their 1.0 symbols. Taking each one's address in a variable the compiler must
// keep makes it emit the function out of line in this object, and exported_symbols.txt exports
// it. Nothing refers to this file, so a static link leaves it out.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {
namespace {

// Out of line until 1.1.
[[gnu::used]] constexpr std::optional<CA_section> (*read_ca_section_of_1_0)(
    std::span<const std::uint8_t>) = &read_ca_section;
[[gnu::used]] constexpr CA_descriptor (*read_ca_descriptor_of_1_0)(
    std::span<const std::uint8_t, ca_descriptor_size>) = &read_ca_descriptor;

} // namespace
} // namespace conditional_access
