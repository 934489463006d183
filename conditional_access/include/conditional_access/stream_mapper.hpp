// Reading a transport stream for its map of conditional access: units framed as the scan frames
// them, every PID counted, and the sections of the PAT (PID 0x0000), the CAT (PID 0x0001), the SDT
// (PID 0x0011) and of every PID that carries a PMT or CA message sections (ECMs, EMMs) gathered,
// checked and kept or timed, from blocks of any size.
#pragma once

#include "ecm_renewal.hpp"
#include "fault.hpp"
#include "input_end.hpp"
#include "map_tables.hpp"
#include "packet_format.hpp"
#include "packet_framer.hpp"
#include "psi_section.hpp"
#include "section_gatherer.hpp"
#include "service_description_section.hpp"
#include "stream_census.hpp"
#include "stream_clock.hpp"
#include "tables_in_force.hpp"
#include "time_base.hpp"
#include "transport_packet.hpp"
#include "watched_conditions.hpp"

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

// A gathered PID's accepted sections in time, and its ECMs.
struct gathered_times {
    timed_series sections;
    ECM_record ECMs;
    std::int64_t last_section_time = 0; // the block_time of its last accepted section
};

// A PID's events in time beside its sections: its parity changes, and its clear PES starts with a
// PTS (a scrambled packet breaking their series).
struct PID_times {
    timed_series parity_changes;
    timed_series PTS_starts;
};

// What an event held until the span it is in is timed stands for.
enum class event_kind : std::uint8_t {
    section,       // a section accepted, of `table_id`, an ECM change when `ECM_change`
    parity_change, // a change of parity
    scrambled,     // the first scrambled packet since the PID was clear
    clear,         // a clear packet of 8 payload bytes or more after scrambled ones
    PCR,           // a program_clock_reference
    PTS,           // a clear PES start with a PTS
    tables,        // the tables in force changed
};

// An event on `PID` at the unit at `offset`, held until the span it is in is timed.
struct held_event {
    std::uint64_t offset = 0;
    std::uint16_t PID = 0;
    event_kind kind = event_kind::section;
    std::uint8_t table_id = 0;
    bool ECM_change = false; // an ECM section that differs from the one before, or the PID's first
};

// The most events held at once: past them, the oldest are counted without being timed, so that an
// input whose time base is far between stays within bounded memory.
inline constexpr std::size_t most_held_events = std::size_t{1} << 16U;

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

// Everything one input's map carries from block to block (the census's keys and the sections
// kept: give it static or heap storage). Made ready for an input by start_map.
struct stream_mapper {
    stream_census census; // first: its keys are what the loop over every packet reads
    packet_framer framer;
    // For each PID, 1 + its gatherer's index in `gatherers`; 0 while the PID is not gathered.
    std::array<std::uint16_t, PID_count> gatherer_of{};
    std::vector<map_section_gatherer> gatherers;
    std::vector<gathered_times> times;           // of each gatherer, at its index
    std::vector<repeatable_packet> last_packets; // of each gatherer, at its index
    std::uint64_t acceptances = 0;
    accepted_sections accepted;
    last_program_maps last_PMTs;
    ECM_renewal renewal; // its index made of last_PMTs
    tables_in_force tables;
    // In time: the time base, the events since its last point (before the time base is found,
    // since the earliest PCR that may begin its first span), the gaps watched, the PIDs' events in
    // time, and the facts reported while reading.
    stream_time_base base;
    std::vector<held_event> held;
    std::uint64_t earliest_point = no_offset;
    watch_table watches;
    std::vector<PID_times> PIDs_in_time; // by the PIDs' census slots
    reported_facts facts;
    // Whether the ECM and EMM PIDs may have new facts to report: at the start, when the tables in
    // force change, and while a PID listed is not yet past its window; and the time each CA_PID
    // was first seen listed, from which its window runs.
    bool ECM_facts_due = true;
    bool EMM_facts_due = true;
    std::map<std::uint16_t, std::uint64_t> CA_PIDs_listed;
    // The caller's own time of the block being mapped (a wall clock of its choice), which each
    // section taken in it keeps; 0 unless set.
    std::int64_t block_time = 0;
};

// Makes `mapper` ready for a new input of `format`: nothing of the input before is kept, and the
// PAT, CAT and SDT PIDs are gathered from the start.
void start_map(stream_mapper& mapper, packet_format format = packet_format::automatic);

// As start_map, the gaps watched with `limits`.
void start_map(stream_mapper& mapper, packet_format format, const watch_limits& limits);

// Whether `PID` may carry private sections (a PMT's, ECMs, EMMs): any but the PIDs of the PAT,
// the CAT and the SDT, whose tables come alone.
[[nodiscard]] constexpr bool carries_private_sections(std::uint16_t PID)
{
    return PID != program_association_PID && PID != ca_section_PID &&
           PID != service_description_PID;
}

// Whether `PID` may carry CA message sections: not those of PSI and SI, 0x0000 to 0x001F, where
// a byte 0x80 to 0x8F after a table is no ECM or EMM.
[[nodiscard]] constexpr bool carries_CA_messages(std::uint16_t PID)
{
    return PID > 0x001F && PID != null_PID;
}

// A whole section gathered on `PID`, at the unit at `offset`: checked as its PID's table, then
// kept (a table's) or timed (a CA message, table_id 0x80 to 0x8F, on a PID other than 0x0000,
// 0x0001 and 0x0011); sections of other tables are skipped. Gives the check that failed, or a
// descriptor loop of a newly kept section that runs past its end; says in `acceptance` whether it
// accepted the section.
std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset, section_acceptance& acceptance);

// As take_map_section, without saying whether it accepted the section.
std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset);

// The section in `section_bytes` on `PID` at `offset`, byte for byte the one take_map_section
// accepted last on that PID, as `acceptance` says, with no section between them: accepted again,
// as take_map_section would, without its checks and look-ups.
void accept_map_section_again(stream_mapper& mapper, std::uint16_t PID,
                              std::span<const std::uint8_t> section_bytes,
                              const section_acceptance& acceptance, std::uint64_t offset);

// check_ECM_renewal of ecm_renewal.hpp on the mapper's index and ECM records, the faults added to
// the end of `faults`.
void check_ECM_renewal(stream_mapper& mapper, const parity_change& change,
                       std::vector<fault>& faults);

// Holds `event` until the span it is in is timed: at once when it comes before the time base's
// first point could be, and the oldest without its time when most_held_events are held.
void hold_event(stream_mapper& mapper, const held_event& event);

// Where the faults of the map's steps out of line go: a view of a caller's fault visitor.
struct fault_sink {
    void* visitor;
    void (*take)(void* visitor, const fault& found);

    void operator()(const fault& found) const
    {
        take(visitor, found);
    }
};

template <fault_visitor On_fault>
[[nodiscard]] fault_sink sink_of(On_fault& on_fault)
{
    // A visitor given as const is called back as const: the pointer only carries it.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    return {const_cast<void*>(static_cast<const void*>(&on_fault)),
            [](void* visitor, const fault& found) { (*static_cast<On_fault*>(visitor))(found); }};
}

// What the packet in `bytes`, with `header`, at `offset`, brought beside its count taken: `news`
// (its faults, its change of parity and the ECM renewal it checks, its scrambling), its `PCR`
// (and the check point it may be), its PES start.
void take_packet_news(stream_mapper& mapper, std::uint32_t header,
                      std::span<const std::uint8_t, transport_packet_size> bytes,
                      std::uint64_t offset, packet_news news, const std::optional<PCR_reading>& PCR,
                      fault_sink on_fault);

// Whether the payload of the packet in `bytes` starts a program map section or, with
// `CA_messages`, a CA message section: its packet could start one (transport_error_indicator 0,
// transport_scrambling_control '00', payload_unit_start_indicator 1, an adaptation field that
// fits) and a section of table_id 0x02 or 0x80 to 0x8F starts after the pointer_field's bytes,
// first or after sections walked by their section_length, before stuffing or the payload's end.
[[nodiscard]] constexpr bool
starts_map_section(std::span<const std::uint8_t, transport_packet_size> bytes,
                   bool CA_messages = true)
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
        if (sections[at] == program_map_table_id ||
            (CA_messages && is_CA_message_table_id(sections[at]))) {
            return true;
        }
        if (sections.size() - at < 3) {
            return false;
        }
        at += section_size_of(sections.subspan(at).first<3>());
    }
    return false;
}

} // namespace conditional_access

// The steps of the functions below, which take the record above.
#include "detail/stream_mapping.hpp"

namespace conditional_access {

// Takes the next block of the input, of any size, and calls `on_fault` with each fault found
// while reading (framing, the packet steps of each gathered PID, the checks of each section,
// ECM renewal), in input order, whatever the cut of the input into blocks.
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
// progress on a PID of private sections is dropped without one: ECM and EMM PIDs are busy, and a
// capture cut anywhere would end in a fault. Of an input cut short, both are dropped without one.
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
