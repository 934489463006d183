// The steps of ca_section_scanner.hpp's functions, not for callers: what a scanner does with each
// packet, section and framing fault. ca_section_scanner.hpp includes this after the record these
// steps take.
#pragma once

#include "../check_ca_section.hpp"
#include "../check_section.hpp"
#include "../fault.hpp"
#include "../printed_sections.hpp"
#include "../section_gatherer.hpp"
#include "../transport_packet.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access::scanning {

// A whole section from the gatherer: checked, held back when it repeats, else handed over; a
// descriptor that runs past the descriptor area is a fault after it.
template <section_visitor On_section, fault_visitor On_fault>
constexpr void take_section(ca_section_scanner& scanner,
                            std::span<const std::uint8_t> section_bytes, std::uint64_t offset,
                            On_section& on_section, On_fault& on_fault)
{
    if (std::optional<fault> failed = check_ca_section(section_bytes)) {
        failed->offset = offset;
        failed->PID = scanner.gatherer.PID;
        on_fault(*failed);
        return;
    }
    if (!remember_if_new(scanner.printed, section_bytes)) {
        return;
    }
    on_section(section_bytes, offset);
    if (std::optional<fault> past = check_descriptor_loops(section_bytes)) {
        past->offset = offset;
        past->PID = scanner.gatherer.PID;
        on_fault(*past);
    }
}

// What the framer's packets and faults go to: the packets of PID 0x0001 to the gatherer, whose
// sections go to take_section; a lost sync drops the section in progress.
template <section_visitor On_section, fault_visitor On_fault>
constexpr auto packet_taker(ca_section_scanner& scanner, On_section& on_section, On_fault& on_fault)
{
    return [&scanner, &on_section, &on_fault](
               std::span<const std::uint8_t, transport_packet_size> packet, std::uint64_t offset) {
        // Packets of other PIDs need no more than their PID read: bytes 1 and 2, 13 bits.
        if ((big_endian_16(packet.subspan<1, 2>()) & 0x1FFFU) != scanner.gatherer.PID) {
            return;
        }
        gather_sections(
            scanner.gatherer, packet, offset,
            [&](std::span<const std::uint8_t> section_bytes, std::uint64_t section_offset) {
                take_section(scanner, section_bytes, section_offset, on_section, on_fault);
            },
            on_fault);
    };
}

template <fault_visitor On_fault>
constexpr auto framing_fault_taker(ca_section_scanner& scanner, On_fault& on_fault)
{
    return [&scanner, &on_fault](const fault& fault) {
        if (fault.kind == fault_kind::sync_lost) {
            lose_sync(scanner.gatherer);
        }
        on_fault(fault);
    };
}

} // namespace conditional_access::scanning
