// The names of CA systems by their CA_system_ID: the usual name of each system and the holder of
// its allocation.
#pragma once

#include <cstdint>
#include <string_view>

namespace conditional_access {

// The usual name of the CA system that `CA_system_ID` belongs to ("Viaccess", "Nagravision"), or
// an empty view when the ID is in no allocation the library knows.
[[nodiscard]] std::string_view CA_system_name(std::uint16_t CA_system_ID);

// The holder `CA_system_ID` is allocated to ("France Telecom", "Kudelski SA"), or an empty view
// when the ID is in no allocation the library knows.
[[nodiscard]] std::string_view CA_system_holder(std::uint16_t CA_system_ID);

} // namespace conditional_access
