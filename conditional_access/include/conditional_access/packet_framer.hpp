// Transport packets out of an input that arrives in blocks of any size: each whole packet with
// its offset, and each loss of sync and short tail as a fault. The input is cut into units of one
// packet and the extra bytes of its format (packet_format.hpp), following each other from byte 0.
// Where a unit's sync byte is missing, framing resumes at the first later unit that has its sync
// byte and another unit with its sync byte right after it, or that ends the input; with none, the
// rest of the input is skipped without another fault.
#pragma once

#include "fault.hpp"
#include "input_end.hpp"
#include "packet_format.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

// What carries over from one block to the next: the format, where the input stands, whether
// units are in sync, and the bytes whose fate the next block decides: the first bytes of the
// input while the format is being detected, else at most one unit and a sync position's worth.
struct packet_framer {
    packet_format format = packet_format::automatic; // decided when the window is full or ends
    std::uint64_t offset = 0;  // in the input, of the first byte not yet framed
    std::uint64_t packets = 0; // units framed so far
    bool in_sync = true;       // false while looking for sync again
    std::size_t window_size = 0;
    std::array<std::uint8_t, detection_window_size> window{};
    std::size_t carry_size = 0;
    // The undecided bytes, and room to join them with the start of the next block.
    std::array<std::uint8_t, 2 * max_unit_size> carry{};
};

// The bytes framed so far that lie in no unit taken: before a resync, after a lost sync that never
// resyncs, a short tail; those of the whole input once finish_packets has ended it. Every byte
// framed is in a unit taken or skipped, so they need no count of their own.
[[nodiscard]] constexpr std::uint64_t skipped_bytes(const packet_framer& framer)
{
    return framer.offset - framer.packets * unit_size(framer.format);
}

// The bytes handed to the framer so far: those framed, and those whose fate the next block
// decides (an incomplete last unit, the window of a format not yet told).
[[nodiscard]] constexpr std::uint64_t bytes_taken(const packet_framer& framer)
{
    return framer.offset + framer.carry_size + framer.window_size;
}

// Whole packets are handed over with the offset of their unit in the input.
template <typename F>
concept packet_visitor =
    std::invocable<F&, std::span<const std::uint8_t, transport_packet_size>, std::uint64_t>;

} // namespace conditional_access

// The steps of the functions below, which take the record above.
#include "detail/packet_framing.hpp"

namespace conditional_access {

// Takes the next block of the input, of any size, and calls `on_packet` with each whole packet
// (its 188 bytes and the offset of its unit in the input) and `on_fault` with each sync fault, in
// input order. With the format automatic, nothing is framed before the input's first 16,384
// bytes are in, or it ends. What comes out does not depend on how the input is cut into blocks.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void read_packets(packet_framer& framer, std::span<const std::uint8_t> block,
                            On_packet&& on_packet, On_fault&& on_fault)
{
    if (framer.format == packet_format::automatic) {
        if (framer.window_size == 0 && block.size() >= detection_window_size) {
            // The window lies whole in the block: nothing to gather.
            framer.format = detect_packet_format(block.first<detection_window_size>());
        } else {
            const std::size_t taken =
                std::min(block.size(), detection_window_size - framer.window_size);
            std::copy_n(block.begin(), taken, framer.window.begin() + framer.window_size);
            framer.window_size += taken;
            if (framer.window_size < detection_window_size) {
                return;
            }
            framing::frame_window(framer, on_packet, on_fault);
            block = block.subspan(taken);
        }
    }
    framing::frame_block(framer, block, on_packet, on_fault);
}

// Ends the input: frames the bytes still carried, giving the last packet or the short tail (a
// fault unless the input was cut), then no_packets, at the input's length, when it had bytes but
// no unit was framed: it holds no transport stream, or none of that packet size. A cut input
// gets it only when it holds a whole unit's worth: fewer are the unit the cut left incomplete.
// The framer then stands at the end of the input, framer.offset being its length.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void finish_packets(packet_framer& framer, On_packet&& on_packet, On_fault&& on_fault,
                              input_end end = input_end::complete)
{
    auto on_framing_fault = [&on_fault, end](const fault& found) {
        if (end == input_end::complete || found.kind != fault_kind::short_tail) {
            on_fault(found);
        }
    };
    if (framer.format == packet_format::automatic) {
        // An input shorter than the window: its format is decided from all of it.
        framing::frame_window(framer, on_packet, on_framing_fault);
    }
    const std::span<const std::uint8_t> carried = std::span{framer.carry}.first(framer.carry_size);
    framer.carry_size = 0;
    framing::frame(framer, carried, true, on_packet, on_framing_fault);
    if (framer.packets == 0 && framer.offset > 0 &&
        (end == input_end::complete || framer.offset >= unit_size(framer.format))) {
        on_fault(fault{fault_kind::no_packets, framer.offset, no_PID, 0, 0});
    }
}

} // namespace conditional_access
