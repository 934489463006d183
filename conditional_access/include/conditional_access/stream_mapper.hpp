// Reading a transport stream for its map of conditional access: units framed as the scan frames
// them, every PID counted, and the sections of the PAT (PID 0x0000), the CAT (PID 0x0001), the SDT
// (PID 0x0011) and of every PID that carries a PMT or CA message sections (ECMs, EMMs) gathered,
// checked and kept or timed, from blocks of any size.
#pragma once

#include "check_section.hpp"
#include "ecm_renewal.hpp"
#include "fault.hpp"
#include "packet_format.hpp"
#include "packet_framer.hpp"
#include "psi_section.hpp"
#include "section_gatherer.hpp"
#include "service_description_section.hpp"
#include "stream_census.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace conditional_access {

// A section accepted from the stream: its bytes, and when it was last accepted (1 for the first).
struct accepted_section {
    std::uint64_t order = 0;
    std::vector<std::uint8_t> bytes;
};

// What sets an accepted section apart from the others: its PID, table_id, bytes 3 and 4
// (transport_stream_id or program_number), section_number and current_next_indicator, in this
// order of significance.
using section_key = std::uint64_t;

// A gathered PID's sections in time: those counted (table_id 0x00 on PID 0x0000, 0x01 on 0x0001,
// 0x02 and CA message sections elsewhere), those of its PAT or PMT alone, and its ECMs.
struct gathered_times {
    event_series sections;
    event_series PAT_or_PMT_sections;
    ECM_record ECMs;
};

// The gatherer of the map's PIDs, which holds CA message sections of up to 4096 bytes.
using map_section_gatherer = basic_section_gatherer<max_private_section_size>;

// Whether take_map_section accepted a section, and the one it keeps for it: a table's (CA
// message sections are not kept).
struct section_acceptance {
    bool accepted = false;
    accepted_section* kept = nullptr;
};

// Where the one section that a gathered PID's last packet carried lies in that packet, when the
// packet started and ended between sections, its own steps found no fault, and the section was
// accepted: the next packet of the same bytes but for a continuity_counter one on brings that
// section again and nothing else, and it is accepted again. Tables, ECMs and EMMs repeat so,
// packet for packet. A section_size of 0: no such packet.
struct repeatable_packet {
    std::uint8_t section_first = 0;
    std::uint8_t section_size = 0;
    section_acceptance acceptance;
};

// Everything one input's map carries from block to block (about 1.9 MiB and the sections kept:
// give it static or heap storage). Made ready for an input by start_map.
struct stream_mapper {
    stream_census census; // first: its keys are what the loop over every packet reads
    packet_framer framer;
    // For each PID, 1 + its gatherer's index in `gatherers`; 0 while the PID is not gathered.
    std::array<std::uint16_t, PID_count> gatherer_of{};
    std::vector<map_section_gatherer> gatherers;
    std::vector<gathered_times> times;           // of each gatherer, at its index
    std::vector<repeatable_packet> last_packets; // of each gatherer, at its index
    std::uint64_t acceptances = 0;
    std::map<section_key, accepted_section> accepted;
    std::set<std::uint32_t> not_renewed; // stream PID << 16 | ECM PID, once reported
};

// Makes `mapper` ready for a new input of `format`: nothing of the input before is kept, and the
// PAT, CAT and SDT PIDs are gathered from the start.
void start_map(stream_mapper& mapper, packet_format format = packet_format::automatic);

// The key of the whole section in `section_bytes`, of 8 bytes or more, on `PID`.
[[nodiscard]] constexpr section_key key_of(std::uint16_t PID,
                                           std::span<const std::uint8_t> section_bytes)
{
    // Bit 0 of byte 5 is current_next_indicator.
    return section_key{PID} << 40U | section_key{section_bytes[0]} << 32U |
           section_key{big_endian_16(section_bytes.subspan<3, 2>())} << 16U |
           section_key{section_bytes[6]} << 8U | (section_bytes[5] & 0x01U);
}

// Whether `PID` may carry private sections (a PMT's, ECMs, EMMs): any but the PIDs of the PAT,
// the CAT and the SDT, whose tables come alone.
[[nodiscard]] constexpr bool carries_private_sections(std::uint16_t PID)
{
    return PID != program_association_PID && PID != ca_section_PID &&
           PID != service_description_PID;
}

// The fields of a section_key, as key_of puts them.
struct key_fields {
    std::uint16_t PID;
    std::uint8_t table_id;
    std::uint16_t bytes_3_and_4;
    std::uint8_t section_number;
    std::uint8_t current_next_indicator;
};

// The fields `key` was made of.
[[nodiscard]] constexpr key_fields fields_of(section_key key)
{
    return {
        .PID = static_cast<std::uint16_t>(key >> 40U & 0x1FFFU),
        .table_id = static_cast<std::uint8_t>(key >> 32U & 0xFFU),
        .bytes_3_and_4 = static_cast<std::uint16_t>(key >> 16U & 0xFFFFU),
        .section_number = static_cast<std::uint8_t>(key >> 8U & 0xFFU),
        .current_next_indicator = static_cast<std::uint8_t>(key & 0x01U),
    };
}

// A whole section gathered on `PID`, at the unit at `offset`: checked as its PID's table, then
// kept when it passes (accepted). Gives the check that failed, or a descriptor loop of an accepted
// section that runs past its end when the section is not the one last accepted with its key.
// On a PID other than 0x0000, 0x0001 and 0x0011, a CA message section (table_id 0x80 to 0x8F) is
// accepted, not kept, unless its section_syntax_indicator is 1 and its section_length below 4 or
// its CRC_32 wrong; sections of other tables than a PMT are skipped, and on the SDT PID those of
// the SDT of another transport stream, of the BAT and of the stuffing table. Each accepted section
// is timed on its PID, and each ECM section compared with the one before.
std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset);

// As take_map_section, and says in `acceptance` whether it accepted the section.
std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset, section_acceptance& acceptance);

// The section in `section_bytes` on `PID` at `offset`, byte for byte the one take_map_section
// accepted last on that PID, as `acceptance` says, with no section between them: accepted again,
// as take_map_section would, without its checks and look-ups.
void accept_map_section_again(stream_mapper& mapper, std::uint16_t PID,
                              std::span<const std::uint8_t> section_bytes,
                              const section_acceptance& acceptance, std::uint64_t offset);

// Whether the payload of the packet in `bytes` starts a program map section or a CA message
// section: its packet could start one (transport_error_indicator 0, transport_scrambling_control
// '00', payload_unit_start_indicator 1, an adaptation field that fits) and a section of table_id
// 0x02 or 0x80 to 0x8F starts after the pointer_field's bytes, first or after sections walked by
// their section_length, before stuffing or the payload's end.
[[nodiscard]] constexpr bool
starts_map_section(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    // Most packets are ruled out by their header bytes alone: byte 1 holds
    // transport_error_indicator (bit 7) and payload_unit_start_indicator (bit 6), byte 3
    // transport_scrambling_control (bits 7-6).
    if ((bytes[1] & 0xC0U) != 0x40U || (bytes[3] & 0xC0U) != 0) {
        return false;
    }
    const std::span<const std::uint8_t> payload = payload_of(bytes);
    if (payload.empty()) {
        return false;
    }
    const std::size_t pointer_field = payload.front();
    const std::span<const std::uint8_t> sections = payload.subspan(1);
    for (std::size_t at = pointer_field; at < sections.size() && sections[at] != 0xFF;) {
        if (sections[at] == program_map_table_id || is_CA_message_table_id(sections[at])) {
            return true;
        }
        if (sections.size() - at < 3) {
            return false;
        }
        at += section_size_of(sections.subspan(at).first<3>());
    }
    return false;
}

namespace mapping {

// Gathers `PID` from now on, which it does not yet. Out of line: once a PID.
[[gnu::noinline]] inline void start_gathering(stream_mapper& mapper, std::uint16_t PID)
{
    mapper.gatherers.push_back(map_section_gatherer{
        .PID = PID,
        .skips_private_sections = carries_private_sections(PID),
    });
    mapper.times.emplace_back();
    mapper.last_packets.emplace_back();
    mapper.gatherer_of[PID] = static_cast<std::uint16_t>(mapper.gatherers.size());
    watch_every_packet(mapper.census, PID);
}

// The gatherer of `PID`, which gathers from now on if it does not yet.
inline map_section_gatherer& gather(stream_mapper& mapper, std::uint16_t PID)
{
    if (mapper.gatherer_of[PID] == 0) {
        start_gathering(mapper, PID);
    }
    return mapper.gatherers[mapper.gatherer_of[PID] - 1U];
}

// Whether the packet in `bytes` is `last` again but for its continuity_counter, one on: the
// same header bits, adaptation field and payload.
[[nodiscard]] constexpr bool
repeats_packet(std::span<const std::uint8_t, transport_packet_size> bytes,
               std::span<const std::uint8_t, transport_packet_size> last)
{
    // Byte 3 bits 3-0: continuity_counter.
    const auto next_byte_3 =
        static_cast<std::uint8_t>((last[3] & 0xF0U) | ((last[3] + 1U) & 0x0FU));
    return bytes[1] == last[1] && bytes[2] == last[2] && bytes[3] == next_byte_3 &&
           std::equal(bytes.begin() + 4, bytes.end(), last.begin() + 4);
}

// Where `section_bytes` lie in the packet in `bytes`, if they are its first section: right after
// its pointer_field's bytes.
[[nodiscard]] constexpr repeatable_packet
first_section_in(std::span<const std::uint8_t, transport_packet_size> bytes,
                 std::span<const std::uint8_t> section_bytes)
{
    const std::span<const std::uint8_t> payload = payload_of(bytes);
    if (payload.empty() || std::size_t{payload.front()} + 1U > payload.size()) {
        return {};
    }
    const std::span<const std::uint8_t> sections =
        payload.subspan(std::size_t{payload.front()} + 1U);
    if (sections.size() < section_bytes.size() ||
        !std::equal(section_bytes.begin(), section_bytes.end(), sections.begin())) {
        return {};
    }
    return {
        .section_first = static_cast<std::uint8_t>(sections.data() - bytes.data()),
        .section_size = static_cast<std::uint8_t>(section_bytes.size()),
        .acceptance = {},
    };
}

// Whether the packet in `bytes` of `PID`, gathered, at `offset`, repeats the PID's last packet,
// whose one section was accepted (repeatable_packet), and was taken as gather_packet would take
// it: the same section accepted again, without copying the packet and its section, checking the
// section and looking up the one kept.
inline bool take_repeated_packet(stream_mapper& mapper, std::uint16_t PID,
                                 std::span<const std::uint8_t, transport_packet_size> bytes,
                                 std::uint64_t offset)
{
    const std::size_t index = mapper.gatherer_of[PID] - 1U;
    map_section_gatherer& gatherer = mapper.gatherers[index];
    const repeatable_packet& last = mapper.last_packets[index];
    if (last.section_size == 0 || !gatherer.counter_known ||
        !repeats_packet(bytes, gatherer.last_packet)) {
        return false;
    }
    gatherer.last_counter = bytes[3] & 0x0FU;
    gatherer.last_packet[3] = bytes[3];
    accept_map_section_again(mapper, PID, bytes.subspan(last.section_first, last.section_size),
                             last.acceptance, offset);
    return true;
}

// The packet of a gathered PID, or of one that starts a PMT, gathered into sections, and noted as
// a repeatable_packet when it is one, for the packet after it. Out of line: the packets of most
// PIDs do not come here, and the loop over them runs better without it.
template <fault_visitor On_fault>
[[gnu::noinline]] void gather_packet(stream_mapper& mapper, std::uint16_t PID,
                                     std::span<const std::uint8_t, transport_packet_size> packet,
                                     std::uint64_t offset, On_fault& on_fault)
{
    map_section_gatherer& gatherer = gather(mapper, PID);
    repeatable_packet& last = mapper.last_packets[mapper.gatherer_of[PID] - 1U];
    const bool between_sections = gatherer.held == 0;
    bool clean = true;
    std::size_t sections = 0;
    repeatable_packet found_here{};
    section_acceptance acceptance;
    gather_sections(
        gatherer, packet, offset,
        [&](std::span<const std::uint8_t> section_bytes, std::uint64_t section_offset) {
            if (sections++ == 0) {
                found_here = first_section_in(packet, section_bytes);
            }
            if (std::optional<fault> found =
                    take_map_section(mapper, PID, section_bytes, section_offset, acceptance)) {
                on_fault(*found);
            }
        },
        [&](const fault& found) {
            clean = false;
            on_fault(found);
        });
    found_here.acceptance = acceptance;
    last = between_sections && clean && sections == 1 && gatherer.held == 0 && acceptance.accepted
               ? found_here
               : repeatable_packet{};
}

// The faults of the parity change of the packet just taken, after those of its own steps. Out of
// line: parity changes come a few times a minute.
template <fault_visitor On_fault>
[[gnu::noinline]] void take_parity_change(stream_mapper& mapper, On_fault& on_fault)
{
    const parity_change change = mapper.census.last_parity_change;
    mapper.census.last_parity_change.pending = false;
    std::vector<fault> faults;
    check_ECM_renewal(mapper, change, faults);
    for (const fault& found : faults) {
        on_fault(found);
    }
}

// A packet that needs more than its key's count: counted by count_packet, gathered when its PID
// is or starts to be, its key's mask set for the packets after it, and the faults of its parity
// change, if it made one, after those of its own steps. Out of line, as gather_packet.
template <fault_visitor On_fault>
[[gnu::noinline]] void
take_packet_in_full(stream_mapper& mapper, std::uint32_t header,
                    std::span<const std::uint8_t, transport_packet_size> packet,
                    std::uint64_t offset, On_fault& on_fault)
{
    const auto PID = static_cast<std::uint16_t>(header >> 8U & 0x1FFFU);
    count_packet(mapper.census, PID, packet, offset);
    // A PID is gathered from its first packet that could start a PMT or a CA message section,
    // that packet included; byte 1 bit 6, payload_unit_start_indicator, rules out most packets at
    // once.
    if (mapper.gatherer_of[PID] != 0) {
        if (!take_repeated_packet(mapper, PID, packet, offset)) {
            gather_packet(mapper, PID, packet, offset, on_fault);
        }
    } else if ((packet[1] & 0x40U) != 0 && PID != null_PID && starts_map_section(packet)) {
        gather_packet(mapper, PID, packet, offset, on_fault);
    }
    set_key_mask(mapper.census, header, mapper.gatherer_of[PID] != 0);
    if (mapper.census.last_parity_change.pending) {
        take_parity_change(mapper, on_fault);
    }
}

// A packet whose header has a bit of its key's mask. Most come for their adaptation field or
// their unit start alone: those of a key already seen, not gathered and of the parity in use (its
// mask not every packet), with transport_error_indicator 0, and which start no section.
// count_packet would find no first packet and no change of parity in them, and set_key_mask
// their key's mask as it is: they are counted by their key, and a program_clock_reference read.
// The others are taken in full. Out of line, and apart from take_packet_in_full, whose many steps
// would cost these packets the saving and restoring of registers they do not use.
template <fault_visitor On_fault>
[[gnu::noinline]] void take_packet(stream_mapper& mapper, std::uint32_t header,
                                   std::span<const std::uint8_t, transport_packet_size> packet,
                                   std::uint64_t offset, On_fault& on_fault)
{
    const auto PID = static_cast<std::uint16_t>(header >> 8U & 0x1FFFU);
    census_key& key = mapper.census.keys[census_key_of(header)];
    if (key.mask != every_packet && (header & transport_error_bit) == 0 &&
        ((header & unit_start_bit) == 0 || PID == null_PID || !starts_map_section(packet))) {
        ++key.packets;
        if ((header & adaptation_field_bit) != 0) {
            count_clock(mapper.census.clocks[PID], packet, offset);
        }
        return;
    }
    take_packet_in_full(mapper, header, packet, offset, on_fault);
}

template <fault_visitor On_fault>
constexpr auto packet_taker(stream_mapper& mapper, On_fault& on_fault)
{
    return [&mapper, &on_fault](std::span<const std::uint8_t, transport_packet_size> packet,
                                std::uint64_t offset) {
        // Most packets are counted by their key and need nothing more: their header has no bit
        // of the key's mask.
        const std::uint32_t header = header_word(packet);
        census_key& key = mapper.census.keys[census_key_of(header)];
        if ((header & key.mask) == 0) {
            ++key.packets;
            return;
        }
        take_packet(mapper, header, packet, offset, on_fault);
    };
}

// A lost sync drops every section in progress and forgets every counter.
template <fault_visitor On_fault>
constexpr auto framing_fault_taker(stream_mapper& mapper, On_fault& on_fault)
{
    return [&mapper, &on_fault](const fault& fault) {
        if (fault.kind == fault_kind::sync_lost) {
            for (map_section_gatherer& gatherer : mapper.gatherers) {
                lose_sync(gatherer);
            }
        }
        on_fault(fault);
    };
}

} // namespace mapping

// Takes the next block of the input, of any size, and calls `on_fault` with each fault found
// while reading (framing, the packet steps of each gathered PID, the checks of each section), in
// input order, whatever the cut of the input into blocks.
template <fault_visitor On_fault>
void map_block(stream_mapper& mapper, std::span<const std::uint8_t> block, On_fault&& on_fault)
{
    // The census's keys count in 32 bits: a piece of at most 1 GiB adds less than 2^23 packets to
    // a key, so folding them once 2^31 packets were framed since the last fold keeps each key's
    // count below 2^32.
    constexpr std::size_t piece_size = std::size_t{1} << 30U;
    do {
        const std::span<const std::uint8_t> piece = block.first(std::min(block.size(), piece_size));
        read_packets(mapper.framer, piece, mapping::packet_taker(mapper, on_fault),
                     mapping::framing_fault_taker(mapper, on_fault));
        if (mapper.framer.packets - mapper.census.folded_at >= census_fold_period) {
            fold_census(mapper.census, mapper.framer.packets);
        }
        block = block.subspan(piece.size());
    } while (!block.empty());
}

// Ends the input: its last unit or short tail, then a section still in progress on any gathered
// PID, each a fault at the input's length, in ascending PID order; but a CA message section in
// progress on a PID other than 0x0000, 0x0001 and 0x0011 is dropped without one: ECM and EMM PIDs
// are busy, and a capture cut anywhere would end in a fault. Of an input cut short, both are
// dropped without a fault.
template <fault_visitor On_fault>
void finish_map(stream_mapper& mapper, On_fault&& on_fault, input_end end = input_end::complete)
{
    finish_packets(mapper.framer, mapping::packet_taker(mapper, on_fault),
                   mapping::framing_fault_taker(mapper, on_fault), end);
    for (const std::uint16_t index : mapper.gatherer_of) {
        if (index == 0) {
            continue;
        }
        map_section_gatherer& gatherer = mapper.gatherers[index - 1U];
        if (gatherer.held > 0 && gathering::keeps_CA_messages(gatherer) &&
            is_CA_message_table_id(gatherer.section[0])) {
            gatherer.held = 0;
        }
        finish_sections(gatherer, mapper.framer.offset, on_fault, end);
    }
}

} // namespace conditional_access
