// libFuzzer entry for the datagram reader: arbitrary bytes cut into datagrams and read in turn as
// one network input's. It checks that a payload taken lies inside its datagram (the whole of it
// for a raw datagram), that an RTP payload is what read_RTP_packet finds and the sequence then
// stands at its sequence_number, that a dropped datagram changes nothing of the reader, that each
// fault stands at the payload bytes taken before it with no PID and has words, and that the
// bytes taken add up.
//
// Input layout: byte 0 chooses the framing (bit 0: rtp, else udp); then datagrams, each its length
// in 2 bytes (most significant first, cut to what is left) and its bytes.
#include "fuzz_support.hpp"

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/transport_packet.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace {

namespace ca = conditional_access;
using fuzz_support::require;

bool is_network_fault(ca::fault_kind kind)
{
    switch (kind) {
    case ca::fault_kind::datagram_not_transport_stream:
    case ca::fault_kind::datagram_not_RTP:
    case ca::fault_kind::RTP_duplicate:
    case ca::fault_kind::RTP_packets_lost:
    case ca::fault_kind::RTP_sequence_restart:
    case ca::fault_kind::RTP_out_of_order:
        return true;
    default:
        return false;
    }
}

void read_one(ca::datagram_reader& reader, std::span<const std::uint8_t> datagram)
{
    const ca::datagram_reader before = reader;
    const ca::datagram_payload payload = ca::read_datagram(reader, datagram);
    const std::optional<ca::RTP_packet> packet = ca::read_RTP_packet(datagram);
    if (packet) {
        require(packet->version == 2);
        require(packet->payload.data() >= datagram.data() + ca::RTP_header_size);
        require(packet->payload.data() + packet->payload.size() <=
                datagram.data() + datagram.size());
    }
    const bool raw = reader.framing == ca::datagram_framing::udp && !datagram.empty() &&
                     datagram[0] == ca::sync_byte;
    if (payload.fault) {
        const ca::fault& fault = *payload.fault;
        require(is_network_fault(fault.kind));
        require(fault.offset == before.bytes_taken);
        require(fault.PID == ca::no_PID);
        std::array<char, ca::fault_reason_capacity> text{};
        const std::string_view reason = ca::fault_reason(fault, text);
        require(!reason.empty() && reason.size() < text.size());
    }
    if (raw) {
        require(!payload.fault);
        require(payload.bytes.data() == datagram.data() && payload.bytes.size() == datagram.size());
    } else if (packet && (reader.framing == ca::datagram_framing::rtp ||
                          packet->payload_type == ca::RTP_payload_type_MP2T)) {
        require(payload.bytes.empty() || (payload.bytes.data() == packet->payload.data() &&
                                          payload.bytes.size() == packet->payload.size()));
    } else {
        require(payload.bytes.empty() && payload.fault);
    }
    const bool taken_by_sequence = !raw && packet && reader.sequence_known &&
                                   reader.sequence_number == packet->sequence_number &&
                                   payload.bytes.size() == packet->payload.size();
    if (!raw && !taken_by_sequence) {
        require(before == reader); // dropped
        require(payload.bytes.empty() && payload.fault);
    }
    require(reader.bytes_taken == before.bytes_taken + payload.bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input{data, size};
    if (input.empty()) {
        return 0;
    }
    ca::datagram_reader reader{.framing = (input[0] & 1U) != 0 ? ca::datagram_framing::rtp
                                                               : ca::datagram_framing::udp};
    std::size_t at = 1;
    while (input.size() - at >= 2) {
        const std::size_t length = std::size_t{input[at]} << 8U | input[at + 1];
        at += 2;
        const std::span<const std::uint8_t> datagram =
            input.subspan(at, std::min(length, input.size() - at));
        read_one(reader, datagram);
        at += datagram.size();
    }
    return 0;
}
