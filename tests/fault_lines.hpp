// Faults as the tests compare them: their reason, and "byte OFFSET: REASON" as the programs say
// them after the input's name.
#pragma once

#include <conditional_access/fault.hpp>

#include <array>
#include <string>

inline std::string reason_of(
    const conditional_access::fault& fault,
    conditional_access::PID_in_reason said = conditional_access::PID_in_reason::but_section_checks)
{
    std::array<char, conditional_access::fault_reason_capacity> text{};
    return std::string{conditional_access::fault_reason(fault, text, said)};
}

inline std::string fault_line(
    const conditional_access::fault& fault,
    conditional_access::PID_in_reason said = conditional_access::PID_in_reason::but_section_checks)
{
    return "byte " + std::to_string(fault.offset) + ": " + reason_of(fault, said);
}
