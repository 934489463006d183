#include <conditional_access/datagram_reader.hpp>

#include <conditional_access/big_endian.hpp>
#include <conditional_access/transport_packet.hpp>

namespace conditional_access {

std::optional<RTP_packet> read_RTP_packet(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < RTP_header_size) {
        return std::nullopt;
    }
    RTP_packet packet;
    packet.version = static_cast<std::uint8_t>(datagram[0] >> 6);
    packet.padding = (datagram[0] & 0x20) != 0;
    packet.extension = (datagram[0] & 0x10) != 0;
    packet.CSRC_count = datagram[0] & 0x0F;
    packet.marker = (datagram[1] & 0x80) != 0;
    packet.payload_type = datagram[1] & 0x7F;
    packet.sequence_number = big_endian_16(datagram.subspan<2, 2>());
    packet.timestamp = big_endian_32(datagram.subspan<4, 4>());
    packet.SSRC = big_endian_32(datagram.subspan<8, 4>());
    if (packet.version != 2) {
        return std::nullopt;
    }
    // The header's length: the CSRC list, then the extension's 4 bytes and its length in words.
    std::size_t header_size = RTP_header_size + std::size_t{4} * packet.CSRC_count;
    if (packet.extension) {
        if (datagram.size() < header_size + 4) {
            return std::nullopt;
        }
        const std::uint16_t extension_length =
            big_endian_16(datagram.subspan(header_size + 2).first<2>());
        header_size += 4 + std::size_t{4} * extension_length;
    }
    if (datagram.size() < header_size) {
        return std::nullopt;
    }
    std::size_t payload_size = datagram.size() - header_size;
    if (packet.padding) {
        const std::uint8_t padding_count = datagram.back();
        if (padding_count == 0 || padding_count > payload_size) {
            return std::nullopt;
        }
        payload_size -= padding_count;
    }
    packet.payload = datagram.subspan(header_size, payload_size);
    return packet;
}

namespace {

fault network_fault(const datagram_reader& reader, fault_kind kind, std::uint32_t value,
                    std::uint32_t reference)
{
    return fault{
        .kind = kind, .offset = reader.bytes_taken, .value = value, .reference = reference};
}

// The payload of an RTP packet taken or dropped by its sequence_number, as RFC 3550 A.1.
datagram_payload take_in_sequence(datagram_reader& reader, const RTP_packet& packet)
{
    datagram_payload result{.bytes = packet.payload, .fault = std::nullopt};
    const std::uint16_t last = reader.sequence_number;
    const auto step = static_cast<std::uint16_t>(packet.sequence_number - last);
    // The first datagram sets the sequence.
    if (reader.sequence_known) {
        if (step == 0) {
            return {.bytes = {},
                    .fault = network_fault(reader, fault_kind::RTP_duplicate,
                                           packet.sequence_number, 0)};
        }
        if (step >= RTP_late_from) {
            return {.bytes = {},
                    .fault = network_fault(reader, fault_kind::RTP_out_of_order,
                                           packet.sequence_number, last)};
        }
        if (step >= RTP_max_dropout) {
            result.fault = network_fault(reader, fault_kind::RTP_sequence_restart,
                                         packet.sequence_number, last);
        } else if (step >= 2) {
            result.fault = network_fault(reader, fault_kind::RTP_packets_lost, step - 1U,
                                         packet.sequence_number);
        }
    }
    reader.sequence_known = true;
    reader.sequence_number = packet.sequence_number;
    reader.bytes_taken += result.bytes.size();
    return result;
}

} // namespace

datagram_payload read_datagram(datagram_reader& reader, std::span<const std::uint8_t> datagram)
{
    const auto length = static_cast<std::uint32_t>(datagram.size());
    if (reader.framing == datagram_framing::udp && !datagram.empty() && datagram[0] == sync_byte) {
        reader.bytes_taken += datagram.size();
        return {.bytes = datagram, .fault = std::nullopt};
    }
    const std::optional<RTP_packet> packet = read_RTP_packet(datagram);
    if (reader.framing == datagram_framing::rtp) {
        if (!packet) {
            return {.bytes = {},
                    .fault = network_fault(reader, fault_kind::datagram_not_RTP, length, 0)};
        }
        return take_in_sequence(reader, *packet);
    }
    if (!packet || packet->payload_type != RTP_payload_type_MP2T) {
        const std::uint32_t first_byte = datagram.empty() ? 0 : datagram[0];
        return {.bytes = {},
                .fault = network_fault(reader, fault_kind::datagram_not_transport_stream, length,
                                       first_byte)};
    }
    return take_in_sequence(reader, *packet);
}

} // namespace conditional_access
