// What can be wrong in a transport stream carrying conditional access sections: each fault as a
// value, with the values involved, and the one wording of it that every caller shows.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace conditional_access {

// One enumerator per fault; the comment says what `value` and `reference` of a fault hold.
enum class fault_kind : std::uint8_t {
    sync_lost,                      // the byte found where a sync byte was due
    short_tail,                     // how many bytes follow the last whole packet
    transport_error,                // -
    no_adaptation_field_or_payload, // adaptation_field_control '00'
    adaptation_field_too_long,      // adaptation_field_length; the most allowed
    continuity_counter,             // continuity_counter; the one before it
    scrambled,                      // transport_scrambling_control
    pointer_field_too_large,        // pointer_field; the payload bytes after it
    section_cut_short,          // bytes held; bytes the section needs (0 before its length is read)
    section_length_too_large,   // section_length; the most allowed, 1021
    section_unfinished,         // as section_cut_short, at the end of the input
    wrong_table_id,             // table_id
    section_syntax_indicator_0, // -
    section_length_too_small,   // section_length; the least allowed, 9
    wrong_crc_32,               // the CRC_32 field; the CRC_32 the section's bytes call for
    descriptor_past_area, // where in the descriptor area the descriptor starts; the area's length
};

struct fault {
    fault_kind kind;
    std::uint64_t offset; // of the packet where the fault shows, or of the packet boundary
    std::uint16_t PID;    // of the packet, for all but sync_lost and short_tail
    std::uint32_t value;
    std::uint32_t reference;

    bool operator==(const fault&) const = default;
};

// What takes the faults of a stream, one by one, in input order.
template <typename F>
concept fault_visitor = std::invocable<F&, const fault&>;

// Room enough for any fault's reason.
inline constexpr std::size_t fault_reason_capacity = 128;

// Writes the plain words for `fault` (what is wrong, with its values, and what was dropped, with
// no offset and no newline) into `text`, and returns them.
std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text);

} // namespace conditional_access
