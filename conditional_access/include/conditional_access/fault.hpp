// What can be wrong in a transport stream carrying conditional access: each fault as a value,
// with the values involved, its name, and the one wording of it that every caller shows.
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
    short_tail,                     // how many bytes follow the last whole unit
    transport_error,                // -
    no_adaptation_field_or_payload, // adaptation_field_control '00'
    adaptation_field_too_long,      // adaptation_field_length; the most allowed
    continuity_counter,             // continuity_counter; the one before it
    scrambled,                      // transport_scrambling_control
    pointer_field_too_large,        // pointer_field; the payload bytes after it
    section_cut_short,          // bytes held; bytes the section needs (0 before its length is read)
    section_length_too_large,   // section_length; the most allowed (1021, or 4093)
    section_unfinished,         // as section_cut_short, at the end of the input
    wrong_table_id,             // table_id; the one the PID carries
    section_syntax_indicator_0, // -
    section_length_too_small,   // section_length; the least allowed (9, or 13)
    wrong_crc_32,               // the CRC_32 field; the CRC_32 the section's bytes call for
    descriptor_past_area, // where in the descriptor loop the descriptor starts; the loop's length
    // The stream map's: a section's structure, then what the end of the input shows.
    program_loop_past_end,           // where in the loop the entry starts; the loop's length
    program_info_past_end,           // program_info_length; the bytes it may take
    PAT_missing,                     // -; the duration in milliseconds
    PMT_missing,                     // program_number; the duration in milliseconds
    scrambled_without_CAT,           // transport_scrambling_control; the duration in milliseconds
    CA_PID_reserved,                 // CA_system_ID
    ECM_PID_without_packets,         // CA_system_ID; the duration in milliseconds
    EMM_PID_without_packets,         // CA_system_ID; the duration in milliseconds
    scrambled_without_CA_descriptor, // program_number
    reserved_scrambling_control,     // -
    // The map's in time: while reading, then what the end of the input shows.
    ECM_not_renewed,   // the elementary_PID whose parity changed; CA_system_ID
    PAT_interval,      // the longest gap in milliseconds; the sections counted
    PMT_interval,      // the longest gap in milliseconds; the sections counted
    PCR_interval,      // the largest step in ticks of 27 MHz; the steps above 40 ms
    PCR_discontinuity, // the steps above 100 ms without discontinuity_indicator; -
    // A network input's datagrams, at the payload bytes taken before them.
    datagram_not_transport_stream, // the datagram's length; its first byte
    datagram_not_RTP,              // the datagram's length; -
    RTP_duplicate,                 // sequence_number; -
    RTP_packets_lost,              // datagrams lost; sequence_number of the one after them
    RTP_sequence_restart,          // sequence_number; the one before it
    RTP_out_of_order,              // sequence_number; the one before it
    input_stalled,                 // milliseconds without a datagram
    // The map's SDT.
    service_loop_past_end, // where in the loop the entry starts; the loop's length
};

// The PID of a fault that belongs to none: a lost sync, a short tail, a check of a section held
// by the caller. No PID has it, since a PID has 13 bits.
inline constexpr std::uint16_t no_PID = 0xFFFF;

struct fault {
    fault_kind kind{};
    std::uint64_t offset =
        0; // where the unit in which the fault shows starts, or the input's length
    std::uint16_t PID = no_PID; // of that unit's packet, or no_PID
    std::uint32_t value = 0;
    std::uint32_t reference = 0;
    // The section in progress on the PID that the fault made the gatherer drop: the bytes held of
    // it (0 when none was in progress), and the bytes it spans (0 before its length was read).
    std::uint16_t section_held = 0;
    std::uint16_t section_size = 0;

    bool operator==(const fault&) const = default;
};

// What takes the faults of a stream, one by one, in input order.
template <typename F>
concept fault_visitor = std::invocable<F&, const fault&>;

// The name of `kind`, as the enumerator is spelled: "sync_lost", "wrong_crc_32", ...
[[nodiscard]] constexpr std::string_view fault_kind_name(fault_kind kind)
{
    switch (kind) {
    case fault_kind::sync_lost:
        return "sync_lost";
    case fault_kind::short_tail:
        return "short_tail";
    case fault_kind::transport_error:
        return "transport_error";
    case fault_kind::no_adaptation_field_or_payload:
        return "no_adaptation_field_or_payload";
    case fault_kind::adaptation_field_too_long:
        return "adaptation_field_too_long";
    case fault_kind::continuity_counter:
        return "continuity_counter";
    case fault_kind::scrambled:
        return "scrambled";
    case fault_kind::pointer_field_too_large:
        return "pointer_field_too_large";
    case fault_kind::section_cut_short:
        return "section_cut_short";
    case fault_kind::section_length_too_large:
        return "section_length_too_large";
    case fault_kind::section_unfinished:
        return "section_unfinished";
    case fault_kind::wrong_table_id:
        return "wrong_table_id";
    case fault_kind::section_syntax_indicator_0:
        return "section_syntax_indicator_0";
    case fault_kind::section_length_too_small:
        return "section_length_too_small";
    case fault_kind::wrong_crc_32:
        return "wrong_crc_32";
    case fault_kind::descriptor_past_area:
        return "descriptor_past_area";
    case fault_kind::program_loop_past_end:
        return "program_loop_past_end";
    case fault_kind::program_info_past_end:
        return "program_info_past_end";
    case fault_kind::PAT_missing:
        return "PAT_missing";
    case fault_kind::PMT_missing:
        return "PMT_missing";
    case fault_kind::scrambled_without_CAT:
        return "scrambled_without_CAT";
    case fault_kind::CA_PID_reserved:
        return "CA_PID_reserved";
    case fault_kind::ECM_PID_without_packets:
        return "ECM_PID_without_packets";
    case fault_kind::EMM_PID_without_packets:
        return "EMM_PID_without_packets";
    case fault_kind::scrambled_without_CA_descriptor:
        return "scrambled_without_CA_descriptor";
    case fault_kind::reserved_scrambling_control:
        return "reserved_scrambling_control";
    case fault_kind::ECM_not_renewed:
        return "ECM_not_renewed";
    case fault_kind::PAT_interval:
        return "PAT_interval";
    case fault_kind::PMT_interval:
        return "PMT_interval";
    case fault_kind::PCR_interval:
        return "PCR_interval";
    case fault_kind::PCR_discontinuity:
        return "PCR_discontinuity";
    case fault_kind::datagram_not_transport_stream:
        return "datagram_not_transport_stream";
    case fault_kind::datagram_not_RTP:
        return "datagram_not_RTP";
    case fault_kind::RTP_duplicate:
        return "RTP_duplicate";
    case fault_kind::RTP_packets_lost:
        return "RTP_packets_lost";
    case fault_kind::RTP_sequence_restart:
        return "RTP_sequence_restart";
    case fault_kind::RTP_out_of_order:
        return "RTP_out_of_order";
    case fault_kind::input_stalled:
        return "input_stalled";
    case fault_kind::service_loop_past_end:
        return "service_loop_past_end";
    }
    return {};
}

// Room enough for any fault's reason.
inline constexpr std::size_t fault_reason_capacity = 192;

// Which faults' words say their PID. The scan gathers the sections of PID 0x0001 alone, and the
// words of its section checks leave that PID unsaid; the map gathers many, and says each.
enum class PID_in_reason : std::uint8_t {
    but_section_checks, // every fault of a PID but the checks of a whole section and its structure
    always,             // every fault of a PID
};

// Writes the plain words for `fault` (what is wrong, with its values, and what was dropped, with
// no offset and no newline) into `text`, and returns them; the PID said as `said` tells.
std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text,
                              PID_in_reason said);

// The words of the scan: fault_reason with PID_in_reason::but_section_checks.
std::string_view fault_reason(const fault& fault, std::span<char, fault_reason_capacity> text);

} // namespace conditional_access
