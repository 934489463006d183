// Whole sections out of the transport packets of one PID: the packets' own faults, their
// continuity, and the sections they carry across packet boundaries and pointer_fields.
#pragma once

#include "fault.hpp"
#include "input_end.hpp"
#include "psi_section.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

// The table_ids of the CA message sections: 0x80 and 0x81 ECMs, 0x82 to 0x8F EMMs.
[[nodiscard]] constexpr bool is_CA_message_table_id(std::uint8_t table_id)
{
    return (table_id & 0xF0U) == 0x80U;
}

// What one PID's packets leave for the next: the continuity_counter and packet last taken, and
// the section in progress, held in `Capacity` bytes.
template <std::size_t Capacity>
struct basic_section_gatherer {
    std::uint16_t PID = ca_section_PID;
    // On a PID gathered for its program map sections: a section of another table_id there is a
    // private section, which may be up to 4093 bytes long and is skipped by its section_length,
    // unless it is a CA message section and the gatherer can hold one.
    bool skips_private_sections = false;
    bool counter_known = false;
    bool last_was_duplicate = false; // a packet may come twice, not three times
    std::uint8_t last_counter = 0;
    std::array<std::uint8_t, transport_packet_size> last_packet{};
    std::size_t held = 0; // bytes of the section in progress; 0 when none is
    std::array<std::uint8_t, Capacity> section{}; // all of it, or its first 3 bytes
};

// The gatherer of PSI sections, of 1024 bytes at most: the scan's.
using section_gatherer = basic_section_gatherer<max_psi_section_size>;

// Whole sections are handed over with the offset of the packet that completes them.
template <typename F>
concept section_visitor = std::invocable<F&, std::span<const std::uint8_t>, std::uint64_t>;

// Drops the section in progress and forgets the continuity_counter, as when sync is lost.
template <std::size_t Capacity>
constexpr void lose_sync(basic_section_gatherer<Capacity>& gatherer)
{
    gatherer.held = 0;
    gatherer.counter_known = false;
}

} // namespace conditional_access

// The steps of the functions below, which take the record above.
#include "detail/section_gathering.hpp"

namespace conditional_access {

// Takes the next packet of the gatherer's PID (its 188 bytes and its offset in the input) and
// calls `on_section` with each section it completes and `on_fault` with each fault, in order.
template <std::size_t Capacity, section_visitor On_section, fault_visitor On_fault>
constexpr void gather_sections(basic_section_gatherer<Capacity>& gatherer,
                               std::span<const std::uint8_t, transport_packet_size> bytes,
                               std::uint64_t offset, On_section&& on_section, On_fault&& on_fault)
{
    const transport_packet packet = read_transport_packet(bytes);
    const auto fault_of = [&](fault_kind kind, std::uint32_t value = 0,
                              std::uint32_t reference = 0) {
        return fault{kind, offset, gatherer.PID, value, reference};
    };
    if (packet.transport_error_indicator != 0) {
        on_fault(gathering::dropping_section(gatherer, fault_of(fault_kind::transport_error)));
        lose_sync(gatherer);
        return;
    }
    if (packet.adaptation_field_control == 0b00) {
        on_fault(fault_of(fault_kind::no_adaptation_field_or_payload));
        return;
    }
    if (!adaptation_field_fits(packet)) {
        on_fault(gathering::dropping_section(
            gatherer,
            fault_of(fault_kind::adaptation_field_too_long, packet.adaptation_field_length,
                     static_cast<std::uint32_t>(
                         max_adaptation_field_length(packet.adaptation_field_control)))));
        lose_sync(gatherer);
        return;
    }
    // Without payload the continuity_counter does not advance, whatever else the packet says.
    if (packet.adaptation_field_control == 0b10 ||
        gathering::is_duplicate(gatherer, packet, bytes, offset, on_fault)) {
        return;
    }
    if (packet.transport_scrambling_control != 0) {
        on_fault(gathering::dropping_section(
            gatherer, fault_of(fault_kind::scrambled, packet.transport_scrambling_control)));
        return;
    }

    std::span<const std::uint8_t> payload = packet.payload;
    if (packet.payload_unit_start_indicator == 0) {
        // Only the section in progress goes on here; no section starts in such a packet.
        if (gatherer.held > 0) {
            gathering::add_to_section(gatherer, payload, offset, on_section, on_fault);
        }
        return;
    }
    const std::size_t pointer_field = payload.front();
    payload = payload.subspan(1);
    if (pointer_field > payload.size()) {
        on_fault(gathering::dropping_section(gatherer,
                                             fault_of(fault_kind::pointer_field_too_large,
                                                      static_cast<std::uint32_t>(pointer_field),
                                                      static_cast<std::uint32_t>(payload.size()))));
        return;
    }
    // The pointer_field bytes end the section in progress, and new sections start after them.
    std::span<const std::uint8_t> section_end = payload.first(pointer_field);
    if (gatherer.held > 0 &&
        gathering::add_to_section(gatherer, section_end, offset, on_section, on_fault) ==
            gathering::progress::needs_more) {
        on_fault(gathering::drop_section(gatherer, fault_kind::section_cut_short, offset));
    }
    gathering::start_sections(gatherer, payload.subspan(pointer_field), offset, on_section,
                              on_fault);
}

// Ends the input, `input_length` bytes long: a section still in progress is a fault, or is
// dropped without one when the input was cut.
template <std::size_t Capacity, fault_visitor On_fault>
constexpr void finish_sections(basic_section_gatherer<Capacity>& gatherer,
                               std::uint64_t input_length, On_fault&& on_fault,
                               input_end end = input_end::complete)
{
    if (end == input_end::cut) {
        gatherer.held = 0;
    } else if (gatherer.held > 0) {
        on_fault(gathering::drop_section(gatherer, fault_kind::section_unfinished, input_length));
    }
}

} // namespace conditional_access
