// The example streams of the README and the man pages, in examples/: what each holds, built from
// its packets. write_example_streams writes them, and a test keeps the committed files equal to
// them.
#pragma once

#include "stream_map_cases.hpp"
#include "transport_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace example_streams {

struct Example {
    const char* file; // in examples/
    Bytes bytes;
};

// A CAT whose first CA descriptor has three bytes of private data, in two packets of PID 0x0001
// (the second a repetition).
inline Bytes CAT_packets()
{
    const Bytes section =
        ca_section({0x09, 0x07, 0x0B, 0x00, 0xE1, 0x00, 0x01, 0x02, 0x03, // system 0x0B00
                    0x09, 0x04, 0x18, 0x00, 0xE2, 0x00},                  // system 0x1800
                   {.version_number = 3});
    return map_streams::packet_of(0x0001, section, 0) + map_streams::packet_of(0x0001, section, 1);
}

inline Bytes null_packets(std::size_t count)
{
    Bytes bytes;
    for (std::size_t at = 0; at < count; ++at) {
        bytes += packet_bytes({.PID = 0x1FFF, .payload = Bytes(184, 0xFF)});
    }
    return bytes;
}

// The map's example: two programs, the first scrambled by two CA systems, one of whose ECM PIDs
// carries nothing, the second clear; a CAT with the EMM PIDs of both systems; five seconds of
// PCRs every 40 ms, the tables, an ECM and an EMM every 400 ms, the first program's keys
// switched every second and its ECMs renewed with them; an SDT that names both programs, the
// first in the default table with a diacritic; null packets, and a PID that nothing refers to.
inline Bytes two_programs()
{
    using namespace map_streams;
    constexpr std::uint16_t video_2 = 0x0201;
    constexpr std::uint16_t audio_2 = 0x0202;
    const Bytes PAT = PAT_section({{0, 0x0010}, {1, PMT_1}, {2, 0x0200}},
                                  {.bytes_3_and_4 = 0x0421, .version_number = 3});
    const Bytes CAT = CAT_section(CA_descriptor_bytes(system_a, EMM_a, {0x01, 0x02}) +
                                      CA_descriptor_bytes(system_b, 0x0601),
                                  {.version_number = 2});
    const Bytes PMT_first = PMT_section(
        1, video, CA_descriptor_bytes(system_a, ECM_a),
        {{0x1B, video}, {0x04, audio, CA_descriptor_bytes(system_b, ECM_b, {0xFF, 0x01})}},
        {.version_number = 1});
    const Bytes PMT_second = PMT_section(2, video_2, {}, {{0x1B, video_2}, {0x0F, audio_2}});
    // "Premiere" with a grave accent (0xC1) on its second e.
    const Bytes provider = text_bytes("Example Media");
    const Bytes SDT = SDT_section(
        {{1, service_descriptor_bytes(0x01, provider,
                                      text_bytes("Premi") + Bytes{0xC1, 'e'} + text_bytes("re"))},
         {2, service_descriptor_bytes(0x01, provider, text_bytes("Sport"))}},
        {.bytes_3_and_4 = 0x0421, .version_number = 7});
    Bytes bytes;
    std::uint8_t table_counter = 0;
    for (std::uint64_t tick = 0; tick <= 125; ++tick) {
        const auto counter = static_cast<std::uint8_t>(tick & 0x0FU);
        const std::uint64_t period = tick / 25; // a second
        if (tick % 10 == 0) { // the tables every 400 ms, an ECM and an EMM with them
            // Each ECM carries the key of the period to come from 0.6 s or less before it.
            const auto key = static_cast<std::uint8_t>((tick + 15) / 25);
            bytes += packet_of(0x0000, PAT, table_counter) + packet_of(0x0001, CAT, table_counter) +
                     packet_of(PMT_1, PMT_first, table_counter) +
                     packet_of(0x0200, PMT_second, table_counter) +
                     packet_of(0x0011, SDT, table_counter) +
                     packet_of(ECM_a, CA_message_section(key % 2 == 0 ? 0x80 : 0x81, key),
                               table_counter) +
                     packet_of(EMM_a, CA_message_section(0x82, 0x00), table_counter);
            table_counter = static_cast<std::uint8_t>((table_counter + 1) & 0x0FU);
        }
        // Every 40 ms: the first program's video with its PCR and its audio, even and odd keys
        // a second each; the second's video with its PCR, and its audio, clear.
        const std::uint8_t parity = period % 2 == 0 ? 0b10 : 0b11;
        bytes += PCR_packet(video, tick * 40 * millisecond, counter, parity) +
                 payload_packet(audio, parity, counter) +
                 PCR_packet(video_2, tick * 40 * millisecond, counter, 0) +
                 payload_packet(audio_2, 0, counter);
    }
    return bytes + null_packets(3) + payload_packet(0x0ABC, 0) + payload_packet(0x0ABC, 0, 1);
}

inline std::vector<Example> all()
{
    return {
        // The scan's: the CAT; the same cut 60 bytes into a packet after three null packets;
        // the CAT in 192-byte units, with two null packets so that the format tells itself.
        {"cat.ts", CAT_packets()},
        {"cut.ts", CAT_packets() + null_packets(3) + slice(null_packets(1), 0, 60)},
        {"cat.m2ts", in_units(CAT_packets() + null_packets(2), 192)},
        // The map's.
        {"two_programs.ts", two_programs()},
    };
}

} // namespace example_streams
