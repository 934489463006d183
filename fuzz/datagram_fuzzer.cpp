// libFuzzer entry for the datagram reader: arbitrary bytes cut into datagrams and read in turn as
// one network input's, with a reorder window, then the end of the input. It checks that an RTP
// payload is what read_RTP_packet finds; that every payload handed over is one datagram's whole
// payload, handed over once: a raw datagram's at once, an RTP datagram's at once or after it was
// held, at its sequence_number and before everything still held; that the reader
// holds exactly the datagrams taken and not yet handed over, never more than its window, and
// none once the input has ended; that a dropped datagram changes nothing of the reader; that each
// fault stands at the payload bytes handed over before it with no PID and has words; and that
// the bytes handed over add up.
//
// Input layout: byte 0 chooses the framing (bit 0: rtp, else udp) and the reorder window (bits 1
// to 4: 0 to 15 datagrams); then datagrams, each its length in 2 bytes (most significant first,
// cut to what is left) and its bytes.
#include "fuzz_support.hpp"

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/transport_packet.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// An RTP datagram whose payload may be handed over: its sequence_number and its payload.
struct waiting_payload {
    std::uint16_t sequence_number;
    std::span<const std::uint8_t> bytes; // into the fuzzer's input, which outlives the run
};

// What the reader must hand over, and what it has.
class checked_input {
  public:
    explicit checked_input(ca::datagram_reader& reader) : reader_{reader} {}

    void read(std::span<const std::uint8_t> datagram)
    {
        const ca::datagram_reader before = reader_;
        const std::optional<ca::RTP_packet> packet = ca::read_RTP_packet(datagram);
        if (packet) {
            require(packet->version == 2);
            require(packet->payload.data() >= datagram.data() + ca::RTP_header_size);
            require(packet->payload.data() + packet->payload.size() <=
                    datagram.data() + datagram.size());
        }
        raw_ = reader_.framing == ca::datagram_framing::udp && !datagram.empty() &&
               datagram[0] == ca::sync_byte;
        datagram_ = datagram;
        const bool in_sequence = !raw_ && packet &&
                                 (reader_.framing == ca::datagram_framing::rtp ||
                                  packet->payload_type == ca::RTP_payload_type_MP2T);
        if (in_sequence) {
            waiting_.push_back({packet->sequence_number, packet->payload});
        }
        faults_ = 0;
        handed_ = 0;
        dropped_ = false;
        ca::read_datagram(reader_, datagram, on_payload(), on_fault());
        if (raw_) {
            require(handed_ == 1 && faults_ == 0);
        }
        if (!raw_ && !in_sequence) {
            require(faults_ == 1 && handed_ == 0);
        }
        if (dropped_ || (!raw_ && !in_sequence)) {
            require(before == reader_);
        }
        require_holds_what_waits();
    }

    void end()
    {
        raw_ = false;
        datagram_ = {};
        ca::release_held_datagrams(reader_, on_payload(), on_fault());
        require_holds_what_waits();
        require(waiting_.empty() && reader_.held == 0);
        require(reader_.bytes_taken == bytes_);
    }

  private:
    std::function<void(std::span<const std::uint8_t>)> on_payload()
    {
        return [this](std::span<const std::uint8_t> payload) { take_payload(payload); };
    }

    std::function<void(const ca::fault&)> on_fault()
    {
        return [this](const ca::fault& fault) { take_fault(fault); };
    }

    void take_payload(std::span<const std::uint8_t> payload)
    {
        require(!payload.empty());
        ++handed_;
        bytes_ += payload.size();
        if (raw_) {
            require(payload.data() == datagram_.data() && payload.size() == datagram_.size());
            return;
        }
        // The RTP datagram whose payload it is stands at the reader's sequence_number, and
        // nothing the reader holds comes before it.
        require(reader_.sequence_known);
        const std::uint16_t number = reader_.sequence_number;
        for (const ca::held_payload& each : std::span{reader_.window}.first(reader_.held)) {
            if (each.bytes.data() != payload.data()) {
                const auto step = static_cast<std::uint16_t>(each.sequence_number - number);
                require(step >= 1 && step < ca::RTP_max_dropout);
            }
        }
        const auto same = [&](const waiting_payload& each) {
            return each.sequence_number == number &&
                   std::equal(each.bytes.begin(), each.bytes.end(), payload.begin(), payload.end());
        };
        const auto found = std::find_if(waiting_.begin(), waiting_.end(), same);
        require(found != waiting_.end());
        waiting_.erase(found);
    }

    void take_fault(const ca::fault& fault)
    {
        ++faults_;
        require(is_network_fault(fault.kind));
        require(fault.offset == bytes_);
        require(fault.PID == ca::no_PID);
        std::array<char, ca::fault_reason_capacity> text{};
        const std::string_view reason = ca::fault_reason(fault, text);
        require(!reason.empty() && reason.size() < text.size());
        // A duplicate or a late datagram is the one being read, dropped: it never waits.
        if (fault.kind == ca::fault_kind::RTP_duplicate ||
            fault.kind == ca::fault_kind::RTP_out_of_order) {
            require(!waiting_.empty() && waiting_.back().bytes.data() >= datagram_.data());
            waiting_.pop_back();
            dropped_ = true;
        }
    }

    // Those waiting are those held (an empty payload is handed over as nothing, so its
    // datagram waits for no hand-over: it leaves the count once its place has passed).
    void require_holds_what_waits()
    {
        require(reader_.held <= reader_.reorder_window);
        require(reader_.window.size() <= reader_.reorder_window);
        std::erase_if(waiting_, [&](const waiting_payload& each) {
            return each.bytes.empty() && !is_held(each.sequence_number);
        });
        require(waiting_.size() == reader_.held);
        for (const waiting_payload& each : waiting_) {
            require(is_held(each.sequence_number));
        }
    }

    [[nodiscard]] bool is_held(std::uint16_t number) const
    {
        const auto held = std::span{reader_.window}.first(reader_.held);
        return std::any_of(held.begin(), held.end(), [&](const ca::held_payload& each) {
            return each.sequence_number == number;
        });
    }

    ca::datagram_reader& reader_;
    std::vector<waiting_payload> waiting_;
    std::span<const std::uint8_t> datagram_;
    bool raw_ = false;
    bool dropped_ = false;
    std::size_t faults_ = 0;
    std::size_t handed_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input{data, size};
    if (input.empty()) {
        return 0;
    }
    ca::datagram_reader reader{
        .framing = (input[0] & 1U) != 0 ? ca::datagram_framing::rtp : ca::datagram_framing::udp,
        .reorder_window = (input[0] >> 1U) & 0x0FU,
    };
    checked_input checked{reader};
    std::size_t at = 1;
    while (input.size() - at >= 2) {
        const std::size_t length = std::size_t{input[at]} << 8U | input[at + 1];
        at += 2;
        const std::span<const std::uint8_t> datagram =
            input.subspan(at, std::min(length, input.size() - at));
        checked.read(datagram);
        at += datagram.size();
    }
    checked.end();
    return 0;
}
