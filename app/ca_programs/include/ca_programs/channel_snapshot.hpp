// A copy of one channel's figures, taken by the thread that reads the channel at most once a
// second (and when it ends), from which the metrics are made without touching the channel.
#pragma once

#include <conditional_access/fault_summary.hpp>
#include <conditional_access/stream_map.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ca_programs {

struct channel_snapshot {
    std::string name; // the channel's NAME
    // Whether the channel is read and not stalled: false once it ended (a file read to its end),
    // while it is stalled, and when it could not be opened.
    bool up = false;
    bool network = false;             // a udp:// or rtp:// channel
    std::uint64_t datagrams = 0;      // received, of a network channel
    std::uint64_t datagrams_lost = 0; // the sum of its RTP_packets_lost faults' counts
    // Unix time, in seconds, of its last datagram; none before the first.
    std::optional<double> last_datagram_time;
    // The map so far (make_stream_map), its bytes every byte taken; each PID's last_section_time
    // is the Unix time in milliseconds of the block that brought its last section.
    conditional_access::stream_map map{};
    // Its faults so far by kind, those of the end of the input included once it ended.
    conditional_access::fault_summary faults{};
    double taken_at = 0; // Unix time, in seconds
};

} // namespace ca_programs
