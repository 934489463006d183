// The steps of section_gatherer.hpp's functions, not for callers: adding a packet's bytes to the
// section in progress, dropping it, a packet's continuity. section_gatherer.hpp includes this
// after the record and the concept these steps take.
#pragma once

#include "../fault.hpp"
#include "../psi_section.hpp"
#include "../transport_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access::gathering {

enum class progress : std::uint8_t { needs_more, whole, dropped };

// Whether the gatherer keeps CA message sections: on a PID of private sections, with room.
template <std::size_t Capacity>
constexpr bool keeps_CA_messages(const basic_section_gatherer<Capacity>& gatherer)
{
    return Capacity >= max_private_section_size && gatherer.skips_private_sections;
}

// Whether the section whose first three bytes the gatherer holds is a private section to skip.
template <std::size_t Capacity>
constexpr bool is_skipped(const basic_section_gatherer<Capacity>& gatherer)
{
    return gatherer.skips_private_sections && gatherer.section[0] != program_map_table_id &&
           !(keeps_CA_messages(gatherer) && is_CA_message_table_id(gatherer.section[0]));
}

// The longest section_length the gatherer takes for the section whose first byte it holds: a
// private section's, skipped or a CA message kept, on a PID of private sections unless it is a
// PMT section.
template <std::size_t Capacity>
constexpr std::size_t longest_section_length(const basic_section_gatherer<Capacity>& gatherer)
{
    return gatherer.skips_private_sections && gatherer.section[0] != program_map_table_id
               ? max_private_section_length
               : max_psi_section_length;
}

// `failure` with the section in progress that it makes the gatherer drop, if any: how much of it
// was held and how much it spans.
template <std::size_t Capacity>
constexpr fault dropping_section(basic_section_gatherer<Capacity>& gatherer, fault failure)
{
    if (gatherer.held > 0) {
        failure.section_held = static_cast<std::uint16_t>(gatherer.held);
        failure.section_size = static_cast<std::uint16_t>(
            gatherer.held >= 3 ? section_size_of(std::span{gatherer.section}.template first<3>())
                               : 0);
    }
    gatherer.held = 0;
    return failure;
}

// Adds the start of `bytes` to the section in progress (a new one when none is), up to its end,
// and reports how many bytes that took; a whole section goes to `on_section`, unless it is a
// private section to skip. A section_length over the maximum drops the section.
template <std::size_t Capacity, section_visitor On_section, fault_visitor On_fault>
constexpr progress add_to_section(basic_section_gatherer<Capacity>& gatherer,
                                  std::span<const std::uint8_t>& bytes, std::uint64_t offset,
                                  On_section& on_section, On_fault& on_fault)
{
    // table_id and the two bytes that hold section_length come first, perhaps a byte a packet.
    while (gatherer.held < 3 && !bytes.empty()) {
        gatherer.section[gatherer.held++] = bytes.front();
        bytes = bytes.subspan(1);
        if (gatherer.held == 3) {
            const std::uint16_t length =
                section_length_of(std::span{gatherer.section}.template first<3>());
            const std::size_t longest = longest_section_length(gatherer);
            if (length > longest) {
                gatherer.held = 0;
                on_fault(fault{fault_kind::section_length_too_large, offset, gatherer.PID, length,
                               static_cast<std::uint32_t>(longest)});
                return progress::dropped;
            }
        }
    }
    if (gatherer.held < 3) {
        return progress::needs_more;
    }
    const std::size_t size = section_size_of(std::span{gatherer.section}.template first<3>());
    const std::size_t taken = std::min(size - gatherer.held, bytes.size());
    const bool skipped = is_skipped(gatherer);
    if (!skipped) { // a skipped section may be longer than the buffer, and is only counted
        std::copy_n(bytes.begin(), taken,
                    gatherer.section.begin() + static_cast<std::ptrdiff_t>(gatherer.held));
    }
    gatherer.held += taken;
    bytes = bytes.subspan(taken);
    if (gatherer.held < size) {
        return progress::needs_more;
    }
    gatherer.held = 0;
    if (!skipped) {
        on_section(std::span<const std::uint8_t>{gatherer.section}.first(size), offset);
    }
    return progress::whole;
}

// A fault about the section in progress, which is dropped: how much of it is held, and how much
// it needs once its section_length is known.
template <std::size_t Capacity>
constexpr fault drop_section(basic_section_gatherer<Capacity>& gatherer, fault_kind kind,
                             std::uint64_t offset)
{
    const std::size_t held = gatherer.held;
    const std::size_t size =
        held >= 3 ? section_size_of(std::span{gatherer.section}.template first<3>()) : 0;
    gatherer.held = 0;
    return {kind, offset, gatherer.PID, static_cast<std::uint32_t>(held),
            static_cast<std::uint32_t>(size)};
}

// Step 5 of a packet with payload: whether it is a duplicate to drop. Drops the section in
// progress when the continuity_counter breaks, with a fault unless discontinuity_indicator says so.
template <std::size_t Capacity, fault_visitor On_fault>
constexpr bool is_duplicate(basic_section_gatherer<Capacity>& gatherer,
                            const transport_packet& packet,
                            std::span<const std::uint8_t, transport_packet_size> bytes,
                            std::uint64_t offset, On_fault& on_fault)
{
    if (gatherer.counter_known) {
        const std::uint8_t counter = packet.continuity_counter;
        if (counter == gatherer.last_counter && !gatherer.last_was_duplicate &&
            std::equal(bytes.begin(), bytes.end(), gatherer.last_packet.begin())) {
            gatherer.last_was_duplicate = true;
            return true;
        }
        const bool in_order = counter == ((gatherer.last_counter + 1U) & 0x0FU);
        if (!in_order) {
            const fault broken =
                dropping_section(gatherer, fault{fault_kind::continuity_counter, offset,
                                                 gatherer.PID, counter, gatherer.last_counter});
            if (packet.discontinuity_indicator == 0) {
                on_fault(broken);
            }
        }
    }
    gatherer.counter_known = true;
    gatherer.last_was_duplicate = false;
    gatherer.last_counter = packet.continuity_counter;
    std::copy(bytes.begin(), bytes.end(), gatherer.last_packet.begin());
    return false;
}

// Sections that start in `bytes`, one after the other, until stuffing (0xFF) or the end.
template <std::size_t Capacity, section_visitor On_section, fault_visitor On_fault>
constexpr void start_sections(basic_section_gatherer<Capacity>& gatherer,
                              std::span<const std::uint8_t> bytes, std::uint64_t offset,
                              On_section& on_section, On_fault& on_fault)
{
    while (!bytes.empty() && bytes.front() != 0xFF) {
        if (add_to_section(gatherer, bytes, offset, on_section, on_fault) != progress::whole) {
            return; // the packet ended inside the section, or the rest of it goes with the section
        }
    }
}

} // namespace conditional_access::gathering
