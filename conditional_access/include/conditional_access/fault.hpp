// What can be wrong in a transport stream carrying conditional access: each fault as a value,
// with the values involved, its name, and the one wording of it that every caller shows.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace conditional_access {

// One enumerator per fault, its value fixed (the shared library's callers hold them); fault_kinds
// below says what each is.
enum class fault_kind : std::uint8_t {
    sync_lost,
    short_tail,
    transport_error,
    no_adaptation_field_or_payload,
    adaptation_field_too_long,
    continuity_counter,
    scrambled,
    pointer_field_too_large,
    section_cut_short,
    section_length_too_large,
    section_unfinished,
    wrong_table_id,
    section_syntax_indicator_0,
    section_length_too_small,
    wrong_crc_32,
    descriptor_past_area,
    program_loop_past_end,
    program_info_past_end,
    PAT_missing,
    PMT_missing,
    scrambled_without_CAT,
    CA_PID_reserved,
    ECM_PID_without_packets,
    EMM_PID_without_packets,
    scrambled_without_CA_descriptor,
    reserved_scrambling_control,
    ECM_not_renewed,
    PAT_interval,
    PMT_interval,
    PCR_interval,
    PCR_discontinuity,
    datagram_not_transport_stream,
    datagram_not_RTP,
    RTP_duplicate,
    RTP_packets_lost,
    RTP_sequence_restart,
    RTP_out_of_order,
    input_stalled,
    service_loop_past_end,
    no_packets,
    SDT_interval,
    ECM_interval,
    ECM_unchanged,
    crypto_period_too_long,
    PID_silent,
    PTS_interval,
    scrambling_stopped,
};

// The last of the enumeration, which a new kind takes the place of.
inline constexpr fault_kind last_fault_kind = fault_kind::scrambling_stopped;

// What finds a fault, which decides how its reason reads.
enum class fault_family : std::uint8_t {
    framing,   // cutting the input into units
    packet,    // the steps of a packet on a gathered PID
    section,   // the checks of a whole section
    structure, // the loops of a checked section
    table,     // what the map's tables and census show
    time,      // the map in time
    gap,       // a gap watched while reading: an event that did not come within its limit
    network,   // a network input's datagrams
};

// One row of fault_kinds: a kind, its name as the enumerator is spelled, its family, and what the
// fault's `value` and `reference` hold ("-" for nothing).
struct fault_kind_row {
    fault_kind kind;
    std::string_view name;
    fault_family family;
    std::string_view value;
    std::string_view reference;
};

// Every fault kind, indexed by its value. Adding a fault is a row here, an enumerator above, and
// its words in its family's wording.
inline constexpr auto fault_kinds = std::to_array<fault_kind_row>({
    {fault_kind::sync_lost, "sync_lost", fault_family::framing,
     "the byte found where a sync byte was due", "the sync byte"},
    {fault_kind::short_tail, "short_tail", fault_family::framing,
     "the bytes after the last whole unit", "-"},
    {fault_kind::transport_error, "transport_error", fault_family::packet, "-", "-"},
    {fault_kind::no_adaptation_field_or_payload, "no_adaptation_field_or_payload",
     fault_family::packet, "-", "-"},
    {fault_kind::adaptation_field_too_long, "adaptation_field_too_long", fault_family::packet,
     "adaptation_field_length", "the most allowed"},
    {fault_kind::continuity_counter, "continuity_counter", fault_family::packet,
     "continuity_counter", "the one before it"},
    {fault_kind::scrambled, "scrambled", fault_family::packet, "transport_scrambling_control", "-"},
    {fault_kind::pointer_field_too_large, "pointer_field_too_large", fault_family::packet,
     "pointer_field", "the payload bytes after it"},
    {fault_kind::section_cut_short, "section_cut_short", fault_family::packet, "bytes held",
     "bytes the section needs (0 before its length is read)"},
    {fault_kind::section_length_too_large, "section_length_too_large", fault_family::packet,
     "section_length", "the most allowed (1021, or 4093)"},
    {fault_kind::section_unfinished, "section_unfinished", fault_family::packet, "bytes held",
     "bytes the section needs (0 before its length is read)"},
    {fault_kind::wrong_table_id, "wrong_table_id", fault_family::section, "table_id",
     "the one the PID carries"},
    {fault_kind::section_syntax_indicator_0, "section_syntax_indicator_0", fault_family::section,
     "-", "-"},
    {fault_kind::section_length_too_small, "section_length_too_small", fault_family::section,
     "section_length", "the least allowed"},
    {fault_kind::wrong_crc_32, "wrong_crc_32", fault_family::section, "the CRC_32 field",
     "the CRC_32 the section's bytes call for"},
    {fault_kind::descriptor_past_area, "descriptor_past_area", fault_family::structure,
     "where in the descriptor loop the descriptor starts", "the loop's length"},
    {fault_kind::program_loop_past_end, "program_loop_past_end", fault_family::structure,
     "where in the loop the entry starts", "the loop's length"},
    {fault_kind::program_info_past_end, "program_info_past_end", fault_family::structure,
     "program_info_length", "the bytes it may take"},
    {fault_kind::PAT_missing, "PAT_missing", fault_family::table, "-",
     "the duration in milliseconds"},
    {fault_kind::PMT_missing, "PMT_missing", fault_family::table, "program_number",
     "the duration in milliseconds"},
    {fault_kind::scrambled_without_CAT, "scrambled_without_CAT", fault_family::table,
     "transport_scrambling_control", "the duration in milliseconds"},
    {fault_kind::CA_PID_reserved, "CA_PID_reserved", fault_family::table, "CA_system_ID", "-"},
    {fault_kind::ECM_PID_without_packets, "ECM_PID_without_packets", fault_family::table,
     "CA_system_ID", "the duration in milliseconds"},
    {fault_kind::EMM_PID_without_packets, "EMM_PID_without_packets", fault_family::table,
     "CA_system_ID", "the duration in milliseconds"},
    {fault_kind::scrambled_without_CA_descriptor, "scrambled_without_CA_descriptor",
     fault_family::table, "program_number", "-"},
    {fault_kind::reserved_scrambling_control, "reserved_scrambling_control", fault_family::table,
     "-", "-"},
    {fault_kind::ECM_not_renewed, "ECM_not_renewed", fault_family::time,
     "the elementary_PID whose parity changed", "CA_system_ID"},
    {fault_kind::PAT_interval, "PAT_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::PMT_interval, "PMT_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::PCR_interval, "PCR_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::PCR_discontinuity, "PCR_discontinuity", fault_family::time,
     "the step in ticks of 27 MHz, at most 2^32 - 1", "1 when the PCR went back, else 0"},
    {fault_kind::datagram_not_transport_stream, "datagram_not_transport_stream",
     fault_family::network, "the datagram's length",
     "its first byte, or 256 + its payload type when it is an RTP packet"},
    {fault_kind::datagram_not_RTP, "datagram_not_RTP", fault_family::network,
     "the datagram's length", "-"},
    {fault_kind::RTP_duplicate, "RTP_duplicate", fault_family::network, "sequence_number", "-"},
    {fault_kind::RTP_packets_lost, "RTP_packets_lost", fault_family::network, "datagrams lost",
     "sequence_number of the one after them"},
    {fault_kind::RTP_sequence_restart, "RTP_sequence_restart", fault_family::network,
     "sequence_number", "the one before it"},
    {fault_kind::RTP_out_of_order, "RTP_out_of_order", fault_family::network, "sequence_number",
     "the one before it"},
    {fault_kind::input_stalled, "input_stalled", fault_family::network,
     "milliseconds without anything to read", "0 for a network input, 1 for a pipe or a terminal"},
    {fault_kind::service_loop_past_end, "service_loop_past_end", fault_family::structure,
     "where in the loop the entry starts", "the loop's length"},
    {fault_kind::no_packets, "no_packets", fault_family::framing, "-", "-"},
    {fault_kind::SDT_interval, "SDT_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::ECM_interval, "ECM_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::ECM_unchanged, "ECM_unchanged", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::crypto_period_too_long, "crypto_period_too_long", fault_family::gap,
     "the limit in milliseconds", "when the gap began, in milliseconds of the time base"},
    {fault_kind::PID_silent, "PID_silent", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::PTS_interval, "PTS_interval", fault_family::gap, "the limit in milliseconds",
     "when the gap began, in milliseconds of the time base"},
    {fault_kind::scrambling_stopped, "scrambling_stopped", fault_family::table, "-", "-"},
});

namespace detail {

// Whether each row of fault_kinds stands at its kind's value, and every kind has one.
constexpr bool fault_kinds_in_order()
{
    for (std::size_t at = 0; at < fault_kinds.size(); ++at) {
        if (static_cast<std::size_t>(fault_kinds[at].kind) != at) {
            return false;
        }
    }
    return fault_kinds.back().kind == last_fault_kind;
}

} // namespace detail

static_assert(detail::fault_kinds_in_order(),
              "fault_kinds has one row per fault_kind, in the enumeration's order");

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

// The row of `kind` in fault_kinds.
[[nodiscard]] constexpr const fault_kind_row& fault_kind_of(fault_kind kind)
{
    return fault_kinds[static_cast<std::size_t>(kind)];
}

// The name of `kind`, as the enumerator is spelled: "sync_lost", "wrong_crc_32", ...; empty for a
// value no kind has.
[[nodiscard]] constexpr std::string_view fault_kind_name(fault_kind kind)
{
    const auto value = static_cast<std::size_t>(kind);
    return value < fault_kinds.size() ? fault_kinds[value].name : std::string_view{};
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
