// The steps of stream_mapper.hpp's functions, not for callers: what the mapper does with each
// packet, by the way it takes (counted by its key, plain, repeated, gathered), and with each
// framing fault. stream_mapper.hpp includes this after the records and functions these steps take.
#pragma once

#include "../ecm_renewal.hpp"
#include "../fault.hpp"
#include "../section_gatherer.hpp"
#include "../stream_census.hpp"
#include "../transport_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access::mapping {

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
    hand_to_gatherer(mapper.census, PID);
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

// The ECM record of `PID`, or null when it is not gathered.
inline const ECM_record* ECM_record_of(const stream_mapper& mapper, std::uint16_t PID)
{
    const std::uint16_t index = mapper.gatherer_of[PID];
    return index == 0 ? nullptr : &mapper.times[index - 1U].ECMs;
}

// Whether the packet in `bytes`, with `header`, of a PID no gatherer takes, is the one its key
// expects but for its unit start or adaptation field, and was taken so: counted by its key, its
// PCR read and a clear unit start looked at for a PES packet. Most packets that count_by_key
// leaves are such: a PCR, a PES packet's start.
template <fault_visitor On_fault>
bool take_expected_packet(stream_mapper& mapper, std::uint32_t header,
                          std::span<const std::uint8_t, transport_packet_size> bytes,
                          std::uint64_t offset, On_fault& on_fault)
{
    const std::uint16_t PID = PID_of_header(header);
    census_key& key = mapper.census.keys[PID];
    const std::uint32_t expected = expected_header(key);
    if (expected == any_header ||
        ((header ^ expected) & ~(unit_start_bit | adaptation_field_bit)) != 0) {
        return false;
    }
    ++key.packets;
    key.expected = census_word(next_header(header));
    std::optional<PCR_reading> PCR;
    if ((header & adaptation_field_bit) != 0) {
        PCR = count_clock(mapper.census.PIDs[mapper.census.slot_of[PID] - 1U].clock, bytes, offset);
    }
    if (PCR || (header & (unit_start_bit | 0xC0U)) == unit_start_bit) {
        take_packet_news(mapper, header, bytes, offset, {}, PCR, sink_of(on_fault));
    }
    return true;
}

// A packet that count_by_key did not count: gathered when its PID is or starts to be, else
// taken as expected when it is, else counted by count_packet, and what that found taken, after
// the faults of its own steps. Out of line: the packets of most PIDs do not come here, and the
// loop over them runs better without it.
template <fault_visitor On_fault>
[[gnu::noinline]] void take_packet(stream_mapper& mapper, std::uint32_t header,
                                   std::span<const std::uint8_t, transport_packet_size> packet,
                                   std::uint64_t offset, On_fault& on_fault)
{
    const std::uint16_t PID = PID_of_header(header);
    // A PID is gathered from its first packet that could start a PMT or a CA message section,
    // that packet included.
    if (mapper.gatherer_of[PID] != 0) {
        if (!take_repeated_packet(mapper, PID, packet, offset)) {
            gather_packet(mapper, PID, packet, offset, on_fault);
        } else if ((header & adaptation_field_bit) == 0) {
            // The packet before, which it repeats, was clear and counted.
            count_repeated_packet(mapper.census, PID);
            return;
        }
    } else if ((header & unit_start_bit) != 0 && PID != null_PID &&
               starts_map_section(packet, carries_CA_messages(PID))) {
        gather_packet(mapper, PID, packet, offset, on_fault);
    } else if (take_expected_packet(mapper, header, packet, offset, on_fault)) {
        return;
    }
    const packet_news news = count_packet(mapper.census, header, packet, offset);
    std::optional<PCR_reading> PCR;
    if ((header & adaptation_field_bit) != 0) {
        PCR =
            count_clock(mapper.census.PIDs[mapper.census.slot_of[PID] - 1U].clock, packet, offset);
    }
    // A clear unit start may start a PES packet with a PTS.
    if (news.any() || PCR || (header & (unit_start_bit | 0xC0U)) == unit_start_bit) {
        take_packet_news(mapper, header, packet, offset, news, PCR, sink_of(on_fault));
    }
}

template <fault_visitor On_fault>
constexpr auto packet_taker(stream_mapper& mapper, On_fault& on_fault)
{
    return [&mapper, &on_fault](std::span<const std::uint8_t, transport_packet_size> packet,
                                std::uint64_t offset) {
        // Most packets are counted by their key and need nothing more.
        const std::uint32_t word = census_word(header_word(packet));
        if (count_by_key(mapper.census, word) || count_near_miss(mapper.census, word)) {
            return;
        }
        take_packet(mapper, header_of_word(word), packet, offset, on_fault);
    };
}

// A lost sync drops every section in progress and forgets every continuity_counter.
template <fault_visitor On_fault>
constexpr auto framing_fault_taker(stream_mapper& mapper, On_fault& on_fault)
{
    return [&mapper, &on_fault](const fault& fault) {
        if (fault.kind == fault_kind::sync_lost) {
            for (map_section_gatherer& gatherer : mapper.gatherers) {
                lose_sync(gatherer);
            }
            lose_continuity(mapper.census);
        }
        on_fault(fault);
    };
}

} // namespace conditional_access::mapping
