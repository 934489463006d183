// How GoogleTest shows the records in a failure message: as the lines the library prints.
#pragma once

#include "stream_text.hpp"
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>

#include <ostream>

namespace conditional_access {

inline void PrintTo(const CA_descriptor& descriptor, std::ostream* out)
{
    *out << "\n" << output_of([&](std::FILE* stream) { print_ca_descriptor(descriptor, stream); });
}

inline void PrintTo(const CA_section& section, std::ostream* out)
{
    *out << "\n" << output_of([&](std::FILE* stream) { print_ca_section(section, stream); });
}

} // namespace conditional_access
