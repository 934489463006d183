// Transport streams for measuring, of two kinds, in units of 188, 192 or 204 bytes:
// - scan: the conditional access table (the embedded section) once every 1000 packets, and
//   packets of 3 other PIDs in between;
// - map: a capture as a multiplex carries it, 10 programs at about 20 Mbit/s in all, 6 of them
//   scrambled by 2 CA systems, with its PAT, CAT, PMTs, PCRs, ECMs, EMMs and null packets, and
//   no fault in its map.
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

// The map kind. Program k (0 to 9) is program_number k + 1 on PMT PID 0x0100 + 0x10 k, with its
// video (its PCR_PID) on the PID after it and its audio on the one after that.
inline constexpr std::size_t programs = 10;
// Programs 0 to 5 are scrambled, each by system A and system B at program level, program 0's
// audio by system A again at stream level, with ECMs of its own.
inline constexpr std::size_t scrambled_programs = 6;
inline constexpr std::uint16_t system_A = 0x4A30;
inline constexpr std::uint16_t system_B = 0x0B00;
inline constexpr std::uint16_t EMM_A = 0x0600;
inline constexpr std::uint16_t EMM_B = 0x0601;
inline constexpr std::uint16_t ECM_of_audio = 0x0580;

constexpr std::uint16_t PMT_PID(std::size_t program)
{
    return static_cast<std::uint16_t>(0x0100 + 0x10 * program);
}

constexpr std::uint16_t video_PID(std::size_t program)
{
    return static_cast<std::uint16_t>(PMT_PID(program) + 1);
}

constexpr std::uint16_t audio_PID(std::size_t program)
{
    return static_cast<std::uint16_t>(PMT_PID(program) + 2);
}

// The ECM PID of system A (0) or B (1) for a scrambled program.
constexpr std::uint16_t ECM_PID(std::size_t program, std::size_t system)
{
    return static_cast<std::uint16_t>(0x0500 + 2 * program + system);
}

// A private section (section_syntax_indicator 0) of `length` bytes after its 3-byte header,
// as ECMs and EMMs come.
inline Bytes private_section(std::uint8_t table_id, std::size_t length)
{
    return Bytes{table_id, static_cast<std::uint8_t>(0x70U | length >> 8U),
                 static_cast<std::uint8_t>(length & 0xFFU)} +
           Bytes(length, 0x5A);
}

// Scrambled streams change from the even key to the odd one and back every 5 s.
inline constexpr std::uint64_t crypto_period = 5 * ticks_a_second;

// The ECM of crypto period `period` on `PID`, renewed with each period as a headend renews it:
// table_id 0x80 or 0x81 after the key in use, then its PID and period number, which stand for the
// control words, and 0x5A to 120 bytes after the header.
inline Bytes ECM_section(std::uint16_t PID, std::uint64_t period)
{
    Bytes section = private_section(static_cast<std::uint8_t>(0x80 + period % 2), 120);
    const std::array<std::uint8_t, 6> words{static_cast<std::uint8_t>(PID >> 8U),
                                            static_cast<std::uint8_t>(PID & 0xFFU),
                                            static_cast<std::uint8_t>(period >> 24U & 0xFFU),
                                            static_cast<std::uint8_t>(period >> 16U & 0xFFU),
                                            static_cast<std::uint8_t>(period >> 8U & 0xFFU),
                                            static_cast<std::uint8_t>(period & 0xFFU)};
    std::copy(words.begin(), words.end(), section.begin() + 3);
    return section;
}

inline Bytes the_PAT()
{
    Bytes loop;
    for (std::size_t program = 0; program < programs; ++program) {
        loop = loop + Bytes{0x00, static_cast<std::uint8_t>(program + 1)} +
               PID_field(PMT_PID(program));
    }
    return psi_section({.table_id = 0x00, .bytes_3_and_4 = 0x0001}, loop);
}

inline Bytes the_CAT()
{
    return CAT_section(CA_descriptor_bytes(system_A, EMM_A, {0x01, 0x02}) +
                       CA_descriptor_bytes(system_B, EMM_B));
}

inline Bytes the_PMT(std::size_t program)
{
    const bool scrambled = program < scrambled_programs;
    const Bytes program_info = scrambled ? CA_descriptor_bytes(system_A, ECM_PID(program, 0)) +
                                               CA_descriptor_bytes(system_B, ECM_PID(program, 1))
                                         : Bytes{};
    const Bytes audio_info = program == 0 ? CA_descriptor_bytes(system_A, ECM_of_audio) : Bytes{};
    return PMT_section(static_cast<std::uint16_t>(program + 1), video_PID(program), program_info,
                       {{0x1B, video_PID(program)}, {0x0F, audio_PID(program), audio_info}});
}

// Where the map kind stands: the next packet's number, and what each PID and program carries on
// from packet to packet.
struct capture {
    std::uint64_t number = 0;
    std::array<std::uint8_t, 8192> continuity_counter{};
    std::uint64_t elementary_packets = 0;
    std::array<std::optional<std::uint64_t>, programs> last_video_frame{}; // in ticks
    std::array<std::optional<std::uint64_t>, programs> last_audio_frame{};
    std::array<std::optional<std::uint64_t>, programs> last_PCR{}; // in ticks, on the video
    Bytes PAT = the_PAT();
    Bytes CAT = the_CAT();
    std::array<Bytes, programs> PMTs{};
};

inline capture start_capture()
{
    capture stream;
    for (std::size_t program = 0; program < programs; ++program) {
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

// The PCRs of each program's video: the first of its packets at least 30 ms after the one before,
// so that none comes more than 40 ms after the one before.
inline constexpr std::uint64_t PCR_period = 30 * millisecond;

// The next packet of a program's video or audio: PES-like, a frame starting every 40 ms (video)
// or 24 ms (audio) with 00 00 01 E0 or C0, 0x5A otherwise, and a PCR on the video (PCR_period);
// scrambled for the scrambled programs, the key changing from even to odd and back every 5 s.
inline Bytes elementary_packet(capture& stream, std::size_t program, bool audio, std::uint64_t now)
{
    std::optional<std::uint64_t>& last_frame =
        audio ? stream.last_audio_frame.at(program) : stream.last_video_frame.at(program);
    const std::uint64_t frame_time = (audio ? 24 : 40) * millisecond;
    const bool frame_starts = !last_frame || now - *last_frame >= frame_time;
    Packet packet{.PID = audio ? audio_PID(program) : video_PID(program),
                  .payload_unit_start_indicator = frame_starts,
                  .payload = Bytes(184, 0x5A)};
    if (program < scrambled_programs) {
        packet.transport_scrambling_control =
            (now / crypto_period + program) % 2 == 0 ? 0b10 : 0b11;
    }
    if (frame_starts) {
        last_frame = now;
        const std::array<std::uint8_t, 4> start_code{
            0x00, 0x00, 0x01, static_cast<std::uint8_t>(audio ? 0xC0U : 0xE0U)};
        std::copy(start_code.begin(), start_code.end(), packet.payload.begin());
    }
    std::optional<std::uint64_t>& last_PCR = stream.last_PCR.at(program);
    if (!audio && (!last_PCR || now - *last_PCR >= PCR_period)) {
        last_PCR = now;
        // Each program's clock started at a time of its own.
        packet.adaptation_field_control = 0b11;
        packet.adaptation_field_length = 7;
        packet.PCR = now + program * 1000 * millisecond;
    }
    return counted(stream, packet);
}

// Each 100 ms of the map kind is 1330 packets, ten runs of 133 (10 ms). Run d starts with the
// PMT of program d; then come the PAT (run 0), the CAT (run 5 of every tenth 100 ms), 13 ECMs
// (one of each ECM PID, two a run, each renewed at the start of each crypto period), an EMM (A in
// even runs, B in odd ones) and 5 null packets; the other 123 packets of a run are video and audio,
// program by program in turn, one audio packet for every 8 of video.
inline Bytes next_packet(capture& stream)
{
    const std::uint64_t number = stream.number++;
    const std::uint64_t now = arrival_time(number);
    const std::uint64_t slot = number % 1330;
    const std::uint64_t run = slot / 133;
    const std::uint64_t place = slot % 133;
    const auto ECM_packet = [&](std::uint16_t PID) {
        return section_packet(stream, PID, ECM_section(PID, now / crypto_period));
    };
    switch (place) {
    case 0:
        return section_packet(stream, PMT_PID(run), stream.PMTs.at(run));
    case 1:
        if (run == 0) {
            return section_packet(stream, 0x0000, stream.PAT);
        }
        if (run == 5 && number / 1330 % 10 == 0) {
            return section_packet(stream, 0x0001, stream.CAT);
        }
        break; // a null packet
    case 2:
    case 3: {
        const std::uint64_t ECM = run * 2 + place - 2;
        if (ECM < 2 * scrambled_programs) {
            return ECM_packet(ECM_PID(ECM / 2, ECM % 2));
        }
        if (ECM == 2 * scrambled_programs) {
            return ECM_packet(ECM_of_audio);
        }
        break;
    }
    case 4:
        return section_packet(stream, run % 2 == 0 ? EMM_A : EMM_B, private_section(0x82, 150));
    default:
        if (place >= 10) {
            const std::uint64_t turn = stream.elementary_packets++;
            return elementary_packet(stream, turn % programs, turn / programs % 9 == 0, now);
        }
        break;
    }
    return packet_bytes({.PID = 0x1FFF});
}

enum class stream_kind { scan, map };

// A stream of either kind in units of 188, 192 or 204 bytes, made a piece at a time.
struct stream_maker {
    stream_kind kind = stream_kind::scan;
    std::size_t unit_size = 188;
    std::uint64_t packets = 0; // made so far
    capture map = start_capture();
};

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
    stream_maker maker{.kind = kind, .unit_size = unit_size};
    return next_units(maker, bytes / unit_size);
}

} // namespace synthetic
