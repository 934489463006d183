// Transport streams for measuring, of two kinds, in units of 188, 192 or 204 bytes:
// - scan: the conditional access table (the embedded section) once every 1000 packets, and
//   packets of 3 other PIDs in between;
// - map: a multiplex of 10 programs at 20 Mbit/s, 9 of them scrambled, with its PAT, CAT, PMTs,
//   PCRs, ECMs, EMMs, PES starts and null packets, and no fault in its map (next_packet says how
//   often each comes).
// Either is made a piece at a time, so that a long stream needs no more memory than a short one.
#pragma once

#include "embedded_section.hpp"
#include "transport_stream.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// `packets` packets of the scan kind, from packet number `first` of the endless stream on (so a
// long stream can be made a piece at a time).
inline std::vector<std::uint8_t> synthetic_stream(std::size_t first, std::size_t packets)
{
    std::vector<std::uint8_t> bytes(packets * 188, 0x00);
    for (std::size_t index = 0; index < packets; ++index) {
        const std::size_t number = first + index;
        const std::span<std::uint8_t> packet = std::span{bytes}.subspan(index * 188, 188);
        const bool ca = number % 1000 == 0;
        const std::uint16_t PID = ca ? 0x0001 : static_cast<std::uint16_t>(0x0100 + number % 3);
        const std::size_t counter = ca ? number / 1000 : number / 3;
        packet[0] = 0x47;
        packet[1] = static_cast<std::uint8_t>((ca ? 0x40U : 0x00U) | (PID >> 8U));
        packet[2] = static_cast<std::uint8_t>(PID & 0xFFU);
        packet[3] = static_cast<std::uint8_t>(0x10U | (counter & 0x0FU));
        if (ca) {
            packet[4] = 0x00; // pointer_field
            const auto after = std::copy(embedded_section.begin(), embedded_section.end(),
                                         packet.subspan(5).begin());
            std::fill(after, packet.end(), 0xFF);
        } else {
            for (std::size_t at = 4; at < 188; ++at) {
                packet[at] = static_cast<std::uint8_t>(number * 31 + at);
            }
        }
    }
    return bytes;
}

namespace synthetic {

// Both kinds run at 13,300 packets a second, 20.0 Mbit/s: packet `number` arrives at
// number / 13,300 s, in ticks of 27 MHz.
inline constexpr std::uint64_t ticks_a_second = 27'000'000;
inline constexpr std::uint64_t packets_a_second = 13'300;
inline constexpr std::uint64_t millisecond = ticks_a_second / 1000;

constexpr std::uint64_t arrival_time(std::uint64_t number)
{
    return number * ticks_a_second / packets_a_second;
}

// A 30-bit arrival_time_stamp at or just after `ticks` none of whose bytes is 0x47, so that only
// the packets' own sync bytes are sync bytes (the top byte never is, copy permission being 0).
constexpr std::uint32_t arrival_time_stamp(std::uint64_t ticks)
{
    auto stamp = static_cast<std::uint32_t>(ticks & 0x3FFF'FFFFU);
    for (const unsigned shift : {16U, 8U, 0U}) {
        if ((stamp >> shift & 0xFFU) == 0x47U) {
            stamp = ((stamp >> shift) + 1U) << shift; // 0x48 there, the bytes below it 0x00
        }
    }
    return stamp & 0x3FFF'FFFFU;
}

// The 188-byte packets in `packets`, the first of them number `first`, in units of `unit_size`:
// 188 as they are; 192 each behind a 4-byte header (copy permission 0, its arrival_time_stamp);
// 204 each followed by 16 bytes that stand for the parity, none of them 0x47.
inline std::vector<std::uint8_t> in_units(std::span<const std::uint8_t> packets,
                                          std::uint64_t first, std::size_t unit_size)
{
    if (unit_size == 188) {
        return {packets.begin(), packets.end()};
    }
    std::vector<std::uint8_t> units;
    units.reserve(packets.size() / 188 * unit_size);
    for (std::size_t at = 0; at + 188 <= packets.size(); at += 188) {
        const std::uint64_t number = first + at / 188;
        if (unit_size == 192) {
            const std::uint32_t stamp = arrival_time_stamp(arrival_time(number));
            for (const unsigned shift : {24U, 16U, 8U, 0U}) {
                units.push_back(static_cast<std::uint8_t>(stamp >> shift & 0xFFU));
            }
        }
        units.insert(units.end(), packets.begin() + static_cast<std::ptrdiff_t>(at),
                     packets.begin() + static_cast<std::ptrdiff_t>(at + 188));
        if (unit_size == 204) {
            for (std::uint64_t parity = 0; parity < 16; ++parity) {
                const auto byte = static_cast<std::uint8_t>(number * 13 + parity * 29);
                units.push_back(byte == 0x47 ? 0x48 : byte);
            }
        }
    }
    return units;
}

// The map kind, a multiplex of 10 programs as a headend sends it, made for the map's benchmark:
// each program's video carries a PCR every 1000 packets; an ECM section every 200 packets, in turn
// on 17 ECM PIDs, each renewed; an EMM section every 300, in turn on 3 EMM PIDs; one of the PAT,
// the 10 PMTs and the CAT every 500, in turn; programs 0 to 8 scrambled, their 27 streams changing
// parity every 20,000 packets each, at times of their own; 1 packet in 37 null; and PES packets
// starting every 40 ms (video), 24 ms (audio) and 500 ms (subtitles). Its map has no fault.
//
// Program k is program_number k + 1 on PMT PID 0x0100 + 0x10 k, with its video (its PCR_PID), audio
// and subtitles on the three PIDs after it.
inline constexpr std::size_t programs = 10;
inline constexpr std::size_t streams_a_program = 3;
inline constexpr std::size_t scrambled_programs = 9;
// Programs 0 to 7 are scrambled by systems A and B at program level, program 8 by A alone: 17 ECM
// PIDs. The CAT gives an EMM PID to A, B and C.
inline constexpr std::array<std::uint16_t, 3> CA_systems{0x4A30, 0x0B00, 0x1800};
inline constexpr std::array<std::uint16_t, 3> EMM_PIDs{0x0600, 0x0601, 0x0602};

constexpr std::uint16_t PMT_PID(std::size_t program)
{
    return static_cast<std::uint16_t>(0x0100 + 0x10 * program);
}

// Stream 0 is the video, 1 the audio, 2 the subtitles.
constexpr std::uint16_t elementary_PID(std::size_t program, std::size_t stream)
{
    return static_cast<std::uint16_t>(PMT_PID(program) + 1 + stream);
}

// The ECM PIDs in turn: those of systems A and B for programs 0 to 7, then A's for program 8.
constexpr std::uint16_t ECM_PID(std::size_t index)
{
    return static_cast<std::uint16_t>(0x0500 + index);
}

// A private section (section_syntax_indicator 0) of `length` bytes after its 3-byte header,
// as ECMs and EMMs come.
inline Bytes private_section(std::uint8_t table_id, std::size_t length)
{
    return Bytes{table_id, static_cast<std::uint8_t>(0x70U | length >> 8U),
                 static_cast<std::uint8_t>(length & 0xFFU)} +
           Bytes(length, 0x5A);
}

// The ECM numbered `number` on `PID`: table_id 0x80 or 0x81 in turn, then its PID and number,
// which stand for the control words, and 0x5A to 120 bytes after the header; each differs from
// the one before it on its PID.
inline Bytes ECM_section(std::uint16_t PID, std::uint64_t number)
{
    Bytes section = private_section(static_cast<std::uint8_t>(0x80 + number % 2), 120);
    const std::array<std::uint8_t, 6> words{static_cast<std::uint8_t>(PID >> 8U),
                                            static_cast<std::uint8_t>(PID & 0xFFU),
                                            static_cast<std::uint8_t>(number >> 24U & 0xFFU),
                                            static_cast<std::uint8_t>(number >> 16U & 0xFFU),
                                            static_cast<std::uint8_t>(number >> 8U & 0xFFU),
                                            static_cast<std::uint8_t>(number & 0xFFU)};
    std::copy(words.begin(), words.end(), section.begin() + 3);
    return section;
}

// How many ECM PIDs `count` programs of the multiplex list: two for each of programs 0 to 7, one
// for program 8.
constexpr std::size_t ECM_PIDs_of(std::size_t count)
{
    return std::min<std::size_t>(2 * count, 16) + (count > 8 ? 1 : 0);
}

inline Bytes the_PAT(std::size_t count)
{
    Bytes loop;
    for (std::size_t program = 0; program < count; ++program) {
        loop = loop + Bytes{0x00, static_cast<std::uint8_t>(program + 1)} +
               PID_field(PMT_PID(program));
    }
    return psi_section({.table_id = 0x00, .bytes_3_and_4 = 0x0001}, loop);
}

inline Bytes the_CAT()
{
    return CAT_section(CA_descriptor_bytes(CA_systems[0], EMM_PIDs[0], {0x01, 0x02}) +
                       CA_descriptor_bytes(CA_systems[1], EMM_PIDs[1]) +
                       CA_descriptor_bytes(CA_systems[2], EMM_PIDs[2]));
}

inline Bytes the_PMT(std::size_t program)
{
    Bytes program_info;
    if (program < 8) {
        program_info = CA_descriptor_bytes(CA_systems[0], ECM_PID(2 * program)) +
                       CA_descriptor_bytes(CA_systems[1], ECM_PID(2 * program + 1));
    } else if (program == 8) {
        program_info = CA_descriptor_bytes(CA_systems[0], ECM_PID(16));
    }
    return PMT_section(static_cast<std::uint16_t>(program + 1), elementary_PID(program, 0),
                       program_info,
                       {{0x1B, elementary_PID(program, 0)},
                        {0x0F, elementary_PID(program, 1)},
                        {0x06, elementary_PID(program, 2)}});
}

// Where the map kind stands: the next packet's number, and what each PID carries on from packet
// to packet; its first `program_count` programs (1 to 10) are sent.
struct capture {
    std::size_t program_count = programs;
    std::uint64_t number = 0;
    std::uint64_t elementary_packets = 0;
    std::array<std::uint8_t, 8192> continuity_counter{};
    std::array<std::optional<std::uint64_t>, 8192> last_PES{}; // in ticks
    Bytes PAT;
    Bytes CAT = the_CAT();
    std::array<Bytes, programs> PMTs{};
};

inline capture start_capture(std::size_t count = programs)
{
    capture stream;
    stream.program_count = count;
    stream.PAT = the_PAT(count);
    for (std::size_t program = 0; program < count; ++program) {
        stream.PMTs.at(program) = the_PMT(program);
    }
    return stream;
}

// `packet` with the next continuity_counter of its PID when it carries a payload.
inline Bytes counted(capture& stream, Packet packet)
{
    if ((packet.adaptation_field_control & 0b01U) != 0) {
        std::uint8_t& counter = stream.continuity_counter.at(packet.PID);
        packet.continuity_counter = counter;
        counter = static_cast<std::uint8_t>((counter + 1U) & 0x0FU);
    }
    return packet_bytes(packet);
}

// A packet of `PID` starting `sections`.
inline Bytes section_packet(capture& stream, std::uint16_t PID, const Bytes& sections)
{
    return counted(stream, {.PID = PID,
                            .payload_unit_start_indicator = true,
                            .payload = after_pointer_field({}, sections)});
}

// The packets that carry tables, CA messages and PCRs come at places of their own in each 100
// packets, so that they never meet: an ECM at 17 in every other 100, an EMM at 41 in every third,
// a table at 59 in every fifth, a PCR at 83 in each.
inline constexpr std::uint64_t ECM_place = 17;
inline constexpr std::uint64_t EMM_place = 41;
inline constexpr std::uint64_t table_place = 59;
inline constexpr std::uint64_t PCR_place = 83;

// The next packet of an elementary stream, numbered `number` and arriving at `now`: a PES packet
// starting every 40, 24 or 500 ms with 00 00 01 E0, C0 or BD and a PTS, 0x5A otherwise; a PCR in
// its adaptation field when `with_PCR`; scrambled in programs 0 to 8, its parity changing every
// 20,000 packets at a time of its own.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a program and a kind, named at each call
inline Bytes elementary_packet(capture& stream, std::size_t program, std::size_t kind,
                               std::uint64_t number, std::uint64_t now, bool with_PCR)
{
    const std::uint16_t PID = elementary_PID(program, kind);
    constexpr std::array<std::uint64_t, 3> PES_period{40 * millisecond, 24 * millisecond,
                                                      500 * millisecond};
    constexpr std::array<std::uint8_t, 3> stream_id{0xE0, 0xC0, 0xBD};
    std::optional<std::uint64_t>& last_PES = stream.last_PES.at(PID);
    const bool PES_starts = !last_PES || now - *last_PES >= PES_period.at(kind);
    Packet packet{
        .PID = PID, .payload_unit_start_indicator = PES_starts, .payload = Bytes(184, 0x5A)};
    if (program < scrambled_programs) {
        const std::uint64_t stagger = (program * streams_a_program + kind) * 737;
        packet.transport_scrambling_control = (number + stagger) / 20'000 % 2 == 0 ? 0b10 : 0b11;
    }
    if (PES_starts) {
        last_PES = now;
        // packet_start_code_prefix and stream_id, PES_packet_length 0, '10' and no flags but
        // PTS_DTS_flags '10', PES_header_data_length 5.
        const std::array<std::uint8_t, 9> header{0x00, 0x00, 0x01, stream_id.at(kind), 0x00, 0x00,
                                                 0x80, 0x80, 0x05};
        std::copy(header.begin(), header.end(), packet.payload.begin());
    }
    if (with_PCR) {
        // Each program's clock started at a time of its own.
        packet.adaptation_field_control = 0b11;
        packet.adaptation_field_length = 7;
        packet.PCR = now + program * 1000 * millisecond;
    }
    return counted(stream, packet);
}

inline Bytes next_packet(capture& stream)
{
    const std::uint64_t number = stream.number++;
    const std::uint64_t now = arrival_time(number);
    const std::uint64_t place = number % 100;
    const std::uint64_t hundred = number / 100;
    if (place == ECM_place && hundred % 2 == 0) {
        const std::uint64_t ECM = hundred / 2;
        const std::size_t ECM_PID_count = ECM_PIDs_of(stream.program_count);
        const std::uint16_t PID = ECM_PID(ECM % ECM_PID_count);
        return section_packet(stream, PID, ECM_section(PID, ECM / ECM_PID_count));
    }
    if (place == EMM_place && hundred % 3 == 0) {
        return section_packet(stream, EMM_PIDs.at(hundred / 3 % EMM_PIDs.size()),
                              private_section(0x82, 150));
    }
    if (place == table_place && hundred % 5 == 0) {
        const std::uint64_t table = hundred / 5 % (stream.program_count + 2);
        if (table == 0) {
            return section_packet(stream, 0x0000, stream.PAT);
        }
        if (table == stream.program_count + 1) {
            return section_packet(stream, 0x0001, stream.CAT);
        }
        return section_packet(stream, PMT_PID(table - 1), stream.PMTs.at(table - 1));
    }
    if (place == PCR_place) {
        return elementary_packet(stream, hundred % stream.program_count, 0, number, now, true);
    }
    if (number % 37 == 36) {
        return packet_bytes({.PID = 0x1FFF});
    }
    // Of each program's elementary packets, 8 in 10 video, then one of audio and one of subtitles.
    const std::uint64_t turn = stream.elementary_packets++;
    const std::uint64_t share = turn / stream.program_count % 10;
    return elementary_packet(stream, turn % stream.program_count, share < 8 ? 0 : share - 7, number,
                             now, false);
}

// scan and map as above; channel the map kind's first program alone, as a channel of an IPTV
// headend comes: one program scrambled by systems A and B, with the CAT's three EMM PIDs.
enum class stream_kind { scan, map, channel };

// A stream of either kind in units of 188, 192 or 204 bytes, made a piece at a time.
struct stream_maker {
    stream_kind kind = stream_kind::scan;
    std::size_t unit_size = 188;
    std::uint64_t packets = 0; // made so far
    capture map = start_capture();
};

// A maker of `kind` in units of `unit_size`.
inline stream_maker make_maker(stream_kind kind, std::size_t unit_size)
{
    return {.kind = kind,
            .unit_size = unit_size,
            .map = start_capture(kind == stream_kind::channel ? 1 : programs)};
}

// The next `count` units of the stream.
inline std::vector<std::uint8_t> next_units(stream_maker& maker, std::size_t count)
{
    std::vector<std::uint8_t> packets;
    if (maker.kind == stream_kind::scan) {
        packets = synthetic_stream(maker.packets, count);
    } else {
        packets.reserve(count * 188);
        for (std::size_t made = 0; made < count; ++made) {
            const Bytes packet = next_packet(maker.map);
            packets.insert(packets.end(), packet.begin(), packet.end());
        }
    }
    std::vector<std::uint8_t> units = in_units(packets, maker.packets, maker.unit_size);
    maker.packets += count;
    return units;
}

// As many whole units of the stream as fit in `bytes`.
inline std::vector<std::uint8_t> whole_stream(stream_kind kind, std::size_t unit_size,
                                              std::size_t bytes)
{
    stream_maker maker = make_maker(kind, unit_size);
    return next_units(maker, bytes / unit_size);
}

} // namespace synthetic
