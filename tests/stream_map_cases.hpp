// Streams for the map: a PAT, a CAT and PMTs with CA descriptors at both levels, ECM, EMM and
// scrambled elementary stream packets, and a clock of PCRs that gives each stream its duration.
#pragma once

#include "transport_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace map_streams {

// Ticks of 27 MHz.
inline constexpr std::uint64_t millisecond = 27'000;

// CA systems, and where their ECMs and EMMs come.
inline constexpr std::uint16_t system_a = 0x4A30;
inline constexpr std::uint16_t system_b = 0x0B00;
inline constexpr std::uint16_t ECM_a = 0x0500;
inline constexpr std::uint16_t ECM_b = 0x0501;
inline constexpr std::uint16_t EMM_a = 0x0600;

// Program 1 on PMT PID 0x0100: video 0x0101 (its PCR_PID), audio 0x0102.
inline constexpr std::uint16_t PMT_1 = 0x0100;
inline constexpr std::uint16_t video = 0x0101;
inline constexpr std::uint16_t audio = 0x0102;

// Sections and the packets that carry them, each starting a unit.
inline Bytes packet_of(std::uint16_t PID, const Bytes& sections,
                       std::uint8_t continuity_counter = 0)
{
    return packet_bytes({.PID = PID,
                         .payload_unit_start_indicator = true,
                         .continuity_counter = continuity_counter,
                         .payload = after_pointer_field({}, sections)});
}

// A section longer than one packet on `PID`: its first 183 bytes after a pointer_field, then 184
// in each packet after, their continuity_counter counting from 0.
inline Bytes section_packets(std::uint16_t PID, const Bytes& section)
{
    Bytes packets = packet_of(PID, slice(section, 0, 183), 0);
    for (std::size_t at = 183, counter = 1; at < section.size(); at += 184, ++counter) {
        packets = packets + packet_bytes({.PID = PID,
                                          .continuity_counter = static_cast<std::uint8_t>(counter),
                                          .payload = slice(section, at, 184)});
    }
    return packets;
}

inline Bytes the_PAT(std::uint8_t continuity_counter = 0)
{
    return packet_of(0x0000, PAT_section({{0, 0x0010}, {1, PMT_1}}), continuity_counter);
}

inline Bytes the_CAT(std::uint8_t continuity_counter = 0)
{
    return packet_of(0x0001, CAT_section(CA_descriptor_bytes(system_a, EMM_a, {0x01, 0x02})),
                     continuity_counter);
}

// Program 1 scrambled by system a at program level, its audio also by system b.
inline Bytes the_PMT(std::uint8_t continuity_counter = 0)
{
    return packet_of(
        PMT_1,
        PMT_section(1, video, CA_descriptor_bytes(system_a, ECM_a),
                    {{0x1B, video}, {0x04, audio, CA_descriptor_bytes(system_b, ECM_b)}}),
        continuity_counter);
}

// Program 1's PMT with these program_info descriptors and streams, its PCR on the video PID.
inline Bytes PMT_with(const Bytes& program_info, std::initializer_list<PMT_stream> streams)
{
    return packet_of(PMT_1, PMT_section(1, video, program_info, streams));
}

// A packet of the PID, payload only, scrambled with '10' or '11' or clear with '00'.
inline Bytes payload_packet(std::uint16_t PID, std::uint8_t transport_scrambling_control = 0b10,
                            std::uint8_t continuity_counter = 0)
{
    return packet_bytes({.PID = PID,
                         .continuity_counter = continuity_counter,
                         .transport_scrambling_control = transport_scrambling_control,
                         .payload = Bytes(184, 0x5A)});
}

// A packet of the PID carrying a PCR in its adaptation field, and payload.
inline Bytes PCR_packet(std::uint16_t PID, std::uint64_t PCR, std::uint8_t continuity_counter = 0,
                        std::uint8_t transport_scrambling_control = 0b10)
{
    return packet_bytes({.PID = PID,
                         .continuity_counter = continuity_counter,
                         .adaptation_field_control = 0b11,
                         .adaptation_field_length = 7,
                         .transport_scrambling_control = transport_scrambling_control,
                         .PCR = PCR,
                         .payload = Bytes(176, 0x5A)});
}

// `count` PCRs on the PID, `step` ticks apart from 0 on.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a count and a time, named at each call
inline Bytes clock(std::uint16_t PID, std::size_t count, std::uint64_t step)
{
    Bytes bytes;
    for (std::size_t at = 0; at < count; ++at) {
        bytes += PCR_packet(PID, at * step, static_cast<std::uint8_t>(at));
    }
    return bytes;
}

// The tables, an ECM and an EMM packet of each PID, scrambled audio, then the video's PCRs over
// `duration` in steps of 100 ms.
inline Bytes whole_stream(std::uint64_t duration)
{
    return the_PAT() + the_CAT() + the_PMT() + payload_packet(ECM_a, 0) + payload_packet(ECM_b, 0) +
           payload_packet(EMM_a, 0) + payload_packet(audio, 0b11) +
           clock(video, 1 + duration / (100 * millisecond), 100 * millisecond);
}

// A CA message section of `table_id` (0x80 or 0x81 an ECM), section_syntax_indicator 0, whose
// contents are `key` five times.
inline Bytes CA_message_section(std::uint8_t table_id, std::uint8_t key)
{
    return Bytes{table_id, 0x70, 0x05} + Bytes(5, key);
}

// The time of a stream of constant bitrate, 20 ms a packet: the video's PCR in every other
// packet, 40 ms apart from 0 on, and between them the packet that `between` gives for each
// slot (a null packet when it gives none). Each PID's packets with payload are numbered in order,
// without a break of continuity.
template <typename Between>
Bytes timeline(std::size_t slots, Between between)
{
    Bytes bytes;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        Bytes other = between(slot);
        if (other.empty()) {
            other = packet_bytes({.PID = 0x1FFF, .payload = Bytes(184, 0xFF)});
        }
        bytes +=
            PCR_packet(video, slot * 40 * millisecond, static_cast<std::uint8_t>(slot), 0) + other;
    }
    return numbered(bytes);
}

inline Bytes ECM_packet(std::uint16_t PID, std::uint8_t key, std::size_t continuity_counter)
{
    return packet_of(PID, CA_message_section(key % 2 == 0 ? 0x80 : 0x81, key),
                     static_cast<std::uint8_t>(continuity_counter));
}

// Program 1 (the_PMT: ECM_a at program level, and ECM_b for its audio) in periods of 400 ms
// over the timeline: the audio's parity changes at the start of each period (a packet of it in
// every slot but the tables'), and ECM_a and ECM_b come once a period with the keys given.
inline Bytes crypto_periods(const std::vector<std::uint8_t>& keys_a,
                            const std::vector<std::uint8_t>& keys_b)
{
    return timeline(keys_a.size() * 10, [&](std::size_t slot) {
        const std::size_t period = slot / 10;
        const std::size_t table = slot / 10 & 0x0FU;
        switch (slot % 10) {
        case 1:
            return ECM_packet(ECM_a, keys_a[period], period);
        case 2:
            return ECM_packet(ECM_b, keys_b[period], period);
        case 3:
            return the_PAT(static_cast<std::uint8_t>(table));
        case 4:
            return the_PMT(static_cast<std::uint8_t>(table));
        case 5:
            return the_CAT(static_cast<std::uint8_t>(table));
        default:
            return payload_packet(audio, period % 2 == 0 ? 0b10 : 0b11,
                                  static_cast<std::uint8_t>(slot));
        }
    });
}

// Program 1 over 8 s of the timeline, its audio's parity changing every 400 ms with an ECM of a
// new key on each ECM PID, and alarms while it is read: ECM_b stops at 2 s (ECM_interval, then
// ECM_not_renewed at each parity change) and the PATs from 4 s to 5.2 s (PAT_interval).
inline Bytes alarms_while_reading()
{
    return timeline(200, [](std::size_t slot) {
        const std::size_t period = slot / 10;
        const auto key = static_cast<std::uint8_t>(period);
        switch (slot % 10) {
        case 1:
            return ECM_packet(ECM_a, key, 0);
        case 2:
            return period < 5 ? ECM_packet(ECM_b, key, 0) : Bytes{};
        case 3:
            return period >= 10 && period < 13 ? Bytes{} : the_PAT();
        case 4:
            return the_PMT();
        case 5:
            return the_CAT();
        default:
            return payload_packet(audio, period % 2 == 0 ? 0b10 : 0b11);
        }
    });
}

} // namespace map_streams
