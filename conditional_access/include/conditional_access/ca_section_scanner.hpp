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

} // namespace conditional_access

// The steps of the functions below, which take the record above.
#include "detail/section_scanning.hpp"

namespace conditional_access {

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
