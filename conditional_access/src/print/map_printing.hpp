// What the map's text and JSON printers share: the roles in their order, a PID's counts, bytes in
// hexadecimal.
#pragma once

#include <conditional_access/stream_census.hpp>
#include <conditional_access/stream_map.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace conditional_access::map_printing {

inline std::uint16_t bit(PID_role role)
{
    return static_cast<std::uint16_t>(role);
}

inline constexpr std::array<PID_role, 10> all_roles{
    PID_role::PAT, PID_role::CAT, PID_role::NIT, PID_role::PMT, PID_role::PCR,
    PID_role::ES,  PID_role::ECM, PID_role::EMM, PID_role::SI,  PID_role::null,
};

inline void print_hex_bytes(std::span<const std::uint8_t> bytes, std::FILE* out)
{
    for (const std::uint8_t byte : bytes) {
        std::fprintf(out, "%02x", unsigned{byte});
    }
}

// Prints the names of `roles` in their order, each between `quote`s and `between` one and the
// next: PAT CAT, or "PAT","CAT". False, printing nothing, when there are none.
inline bool print_roles(std::uint16_t roles, const char* between, const char* quote, std::FILE* out)
{
    bool first = true;
    for (const PID_role role : all_roles) {
        if ((roles & bit(role)) != 0) {
            const std::string_view name = PID_role_name(role);
            std::fprintf(out, "%s%s%.*s%s", first ? "" : between, quote,
                         static_cast<int>(name.size()), name.data(), quote);
            first = false;
        }
    }
    return !first;
}

// A PID's counts in the order the map prints them: packets, transport_errors, clear, reserved,
// even, odd.
inline std::array<unsigned long long, 6> counts_of(const PID_census& census)
{
    return {packets_of(census),           census.transport_errors,
            census.scrambling_control[0], census.scrambling_control[1],
            census.scrambling_control[2], census.scrambling_control[3]};
}

} // namespace conditional_access::map_printing
