#include <conditional_access/datagram_reader.hpp>

#include <conditional_access/big_endian.hpp>
#include <conditional_access/transport_packet.hpp>

#include <algorithm>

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

// The step from the sequence_number `from` to `to`, modulo 65536.
std::uint16_t step_from(std::uint16_t from, std::uint16_t to)
{
    return static_cast<std::uint16_t>(to - from);
}

// One read's hand-over: each payload and fault goes to the output as the reader changes.
class hand_over {
  public:
    hand_over(datagram_reader& reader, const datagram_output& output)
        : reader_{reader}, output_{output}
    {
    }

    [[nodiscard]] datagram_reader& reader() const
    {
        return reader_;
    }

    // A fault at the payload bytes handed over so far.
    void fault(fault_kind kind, std::uint32_t value, std::uint32_t reference) const
    {
        output_.take_fault(output_.context, conditional_access::fault{.kind = kind,
                                                                      .offset = reader_.bytes_taken,
                                                                      .value = value,
                                                                      .reference = reference});
    }

    void payload(std::span<const std::uint8_t> bytes) const
    {
        if (bytes.empty()) {
            return;
        }
        reader_.bytes_taken += bytes.size();
        output_.take_payload(output_.context, bytes);
    }

    // The payload of the RTP packet `sequence_number`, next in the sequence.
    void in_sequence(std::uint16_t sequence_number, std::span<const std::uint8_t> bytes) const
    {
        reader_.sequence_known = true;
        reader_.sequence_number = sequence_number;
        payload(bytes);
    }

  private:
    datagram_reader& reader_;
    const datagram_output& output_;
};

std::span<held_payload> held_of(datagram_reader& reader)
{
    return std::span{reader.window}.first(reader.held);
}

// Hands over the first held datagram; its room goes after the others held, for reuse.
void release_first(const hand_over& out)
{
    datagram_reader& reader = out.reader();
    const held_payload& first = reader.window.front();
    out.in_sequence(first.sequence_number, first.bytes);
    const std::span<held_payload> held = held_of(reader);
    std::rotate(held.begin(), held.begin() + 1, held.end());
    --reader.held;
}

// Hands over the held datagrams that now follow the sequence without a gap.
void release_in_order(const hand_over& out)
{
    datagram_reader& reader = out.reader();
    while (reader.held > 0 &&
           step_from(reader.sequence_number, reader.window.front().sequence_number) == 1) {
        release_first(out);
    }
}

// The datagrams missing before the first one held are lost: that one and those that follow it
// in order are handed over.
void give_up_first_gap(const hand_over& out)
{
    datagram_reader& reader = out.reader();
    const std::uint16_t next = reader.window.front().sequence_number;
    out.fault(fault_kind::RTP_packets_lost, step_from(reader.sequence_number, next) - 1U, next);
    release_first(out);
    release_in_order(out);
}

// Holds `packet`, which comes after a gap, among those held in sequence order; there is room.
void hold(datagram_reader& reader, const RTP_packet& packet)
{
    if (reader.held == reader.window.size()) {
        reader.window.emplace_back();
    }
    held_payload& room = reader.window[reader.held];
    room.sequence_number = packet.sequence_number;
    room.bytes.assign(packet.payload.begin(), packet.payload.end());
    const std::uint16_t step = step_from(reader.sequence_number, packet.sequence_number);
    std::size_t place = 0;
    while (place < reader.held &&
           step_from(reader.sequence_number, reader.window[place].sequence_number) < step) {
        ++place;
    }
    ++reader.held;
    const std::span<held_payload> held = held_of(reader);
    std::rotate(held.begin() + static_cast<std::ptrdiff_t>(place), held.end() - 1, held.end());
}

bool is_held(datagram_reader& reader, std::uint16_t sequence_number)
{
    const std::span<held_payload> held = held_of(reader);
    return std::any_of(held.begin(), held.end(), [&](const held_payload& each) {
        return each.sequence_number == sequence_number;
    });
}

void release_all(const hand_over& out)
{
    while (out.reader().held > 0) {
        give_up_first_gap(out);
    }
}

// The payload of an RTP packet taken, held or dropped by its sequence_number, as RFC 3550 A.1.
void take_in_sequence(const hand_over& out, const RTP_packet& packet)
{
    datagram_reader& reader = out.reader();
    const std::uint16_t number = packet.sequence_number;
    // The first datagram sets the sequence.
    if (!reader.sequence_known) {
        out.in_sequence(number, packet.payload);
        return;
    }
    const std::uint16_t last = reader.sequence_number;
    const std::uint16_t step = step_from(last, number);
    if (step == 0 || (step < RTP_max_dropout && is_held(reader, number))) {
        out.fault(fault_kind::RTP_duplicate, number, 0);
        return;
    }
    if (step >= RTP_late_from) {
        out.fault(fault_kind::RTP_out_of_order, number, last);
        return;
    }
    if (step >= RTP_max_dropout) {
        if (reader.held > 0) {
            // What was held came before the restart; the packet is then seen from its end.
            release_all(out);
            take_in_sequence(out, packet);
            return;
        }
        out.fault(fault_kind::RTP_sequence_restart, number, last);
        out.in_sequence(number, packet.payload);
        return;
    }
    if (step == 1) {
        out.in_sequence(number, packet.payload);
        release_in_order(out);
        return;
    }
    // After a gap, with the window full (or none): the first missing ones are lost, those before
    // this packet when it comes before every one held.
    if (reader.held == reader.reorder_window) {
        if (reader.held == 0 || step < step_from(last, reader.window.front().sequence_number)) {
            out.fault(fault_kind::RTP_packets_lost, step - 1U, number);
            out.in_sequence(number, packet.payload);
            release_in_order(out);
            return;
        }
        give_up_first_gap(out);
        if (step_from(reader.sequence_number, number) == 1) {
            out.in_sequence(number, packet.payload);
            release_in_order(out);
            return;
        }
    }
    hold(reader, packet);
}

} // namespace

void read_datagram(datagram_reader& reader, std::span<const std::uint8_t> datagram,
                   const datagram_output& output)
{
    const hand_over out{reader, output};
    const auto length = static_cast<std::uint32_t>(datagram.size());
    if (reader.framing == datagram_framing::udp && !datagram.empty() && datagram[0] == sync_byte) {
        out.payload(datagram);
        return;
    }
    const std::optional<RTP_packet> packet = read_RTP_packet(datagram);
    if (reader.framing == datagram_framing::rtp) {
        if (!packet) {
            out.fault(fault_kind::datagram_not_RTP, length, 0);
            return;
        }
        take_in_sequence(out, *packet);
        return;
    }
    if (!packet || packet->payload_type != RTP_payload_type_MP2T) {
        // RTP of another payload type says which: the input may be one to read as rtp://.
        const std::uint32_t what = packet             ? RTP_of_payload_type + packet->payload_type
                                   : datagram.empty() ? 0
                                                      : datagram[0];
        out.fault(fault_kind::datagram_not_transport_stream, length, what);
        return;
    }
    take_in_sequence(out, *packet);
}

void release_held_datagrams(datagram_reader& reader, const datagram_output& output)
{
    release_all(hand_over{reader, output});
}

} // namespace conditional_access
