// Conditional access sections out of a transport stream that arrives in blocks: units framed
// (188, 192 or 204 bytes, detected or given), the packets of PID 0x0001 gathered into sections,
// each section checked, and a section that repeats the one last printed with its section_number
// and current_next_indicator held back.
#pragma once

#include "ca_section.hpp"
#include "check_ca_section.hpp"
#include "check_section.hpp"
#include "descriptor.hpp"
#include "fault.hpp"
#include "packet_format.hpp"
#include "packet_framer.hpp"
#include "printed_sections.hpp"
#include "section_gatherer.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// The scanner's record took the packet format in 1.2, and with it a new layout: in this namespace
// the record, and so every function that takes it, has names of its own, while programs built
// against 1.1 go on calling the functions of the 1.1 record.
inline namespace layout_1_2 {

// Everything one input's scan carries from block to block (about 540 KiB: give it static or
// heap storage). A value-initialised one is ready for a new input of any format, detected; so is
// one after start_scan.
struct ca_section_scanner {
    packet_framer framer;
    section_gatherer gatherer;
    printed_sections printed;
};

} // namespace layout_1_2

// Makes `scanner` ready for a new input of `format`, as if value-initialised but without writing
// it all.
void start_scan(ca_section_scanner& scanner, packet_format format = packet_format::automatic);

namespace scanning {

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

} // namespace scanning

// Takes the next block of the input, of any size, and calls `on_section` with each new checked
// conditional access section (its bytes and the offset of the packet that completed it) and
// `on_fault` with each fault, in input order, whatever the cut of the input into blocks.
template <section_visitor On_section, fault_visitor On_fault>
constexpr void scan_block(ca_section_scanner& scanner, std::span<const std::uint8_t> block,
                          On_section&& on_section, On_fault&& on_fault)
{
    read_packets(scanner.framer, block, scanning::packet_taker(scanner, on_section, on_fault),
                 scanning::framing_fault_taker(scanner, on_fault));
}

// Ends the input: its last packet or short tail, then a section still in progress, which is a
// fault at the input's length; of an input cut short, both are dropped without a fault.
template <section_visitor On_section, fault_visitor On_fault>
constexpr void finish_scan(ca_section_scanner& scanner, On_section&& on_section,
                           On_fault&& on_fault, input_end end = input_end::complete)
{
    finish_packets(scanner.framer, scanning::packet_taker(scanner, on_section, on_fault),
                   scanning::framing_fault_taker(scanner, on_fault), end);
    finish_sections(scanner.gatherer, scanner.framer.offset, on_fault, end);
}

} // namespace conditional_access
