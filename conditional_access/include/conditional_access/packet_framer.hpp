// Transport packets out of an input that arrives in blocks of any size: each whole packet with
// its offset, and each loss of sync and short tail as a fault. Packets follow each other every
// 188 bytes from byte 0. Where a sync byte is missing, framing resumes at the first later 0x47
// that has another 188 bytes on, or that starts the input's last 188 bytes; with none, the rest
// of the input is skipped without another fault.
#pragma once

#include "fault.hpp"
#include "transport_packet.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access {

// What carries over from one block to the next: where the input stands, whether packets are in
// sync, and the bytes whose fate the next block decides (at most one packet's worth).
struct packet_framer {
    std::uint64_t offset = 0; // in the input, of the first byte not yet framed
    bool in_sync = true;      // false while looking for sync again
    std::size_t carry_size = 0;
    // The undecided bytes, and room to join them with the start of the next block.
    std::array<std::uint8_t, 2 * transport_packet_size> carry{};
};

template <typename F>
concept packet_visitor =
    std::invocable<F&, std::span<const std::uint8_t, transport_packet_size>, std::uint64_t>;

namespace framing {

// The first offset from `from` on whose byte, and the byte 188 on, are sync bytes. Else the
// first offset whose follower is not in `bytes`: that one and all after it are undecided.
constexpr std::size_t find_sync(std::span<const std::uint8_t> bytes, std::size_t from)
{
    std::size_t at = from;
    while (at + transport_packet_size < bytes.size() &&
           !(bytes[at] == sync_byte && bytes[at + transport_packet_size] == sync_byte)) {
        ++at;
    }
    return at;
}

// Frames what can be decided of `bytes`, which start at framer.offset; `input_ends` when nothing
// follows them. Returns how many bytes it decided: all of them when the input ends, else all but
// a partial packet (in sync) or the last 188 bytes at most (looking for sync).
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr std::size_t frame(packet_framer& framer, std::span<const std::uint8_t> bytes,
                            bool input_ends, On_packet& on_packet, On_fault& on_fault)
{
    constexpr std::size_t size = transport_packet_size;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint64_t offset = framer.offset + at;
        if (framer.in_sync) {
            if (bytes.size() - at < size) {
                if (input_ends) {
                    const auto left = static_cast<std::uint32_t>(bytes.size() - at);
                    on_fault(fault{fault_kind::short_tail, offset, 0, left, 0});
                    at = bytes.size();
                }
                break;
            }
            if (bytes[at] == sync_byte) {
                on_packet(bytes.subspan(at).first<size>(), offset);
                at += size;
                continue;
            }
            on_fault(fault{fault_kind::sync_lost, offset, 0, bytes[at], sync_byte});
            framer.in_sync = false;
            ++at;
            continue;
        }
        at = find_sync(bytes, at);
        if (at + size < bytes.size()) {
            framer.in_sync = true;
            continue;
        }
        if (!input_ends) {
            break;
        }
        // At the end of the input, a 0x47 that starts its last 188 bytes needs no follower.
        framer.in_sync = at + size == bytes.size() && bytes[at] == sync_byte;
        if (!framer.in_sync) {
            at = bytes.size();
        }
    }
    framer.offset += at;
    return at;
}

} // namespace framing

// Takes the next block of the input, of any size, and calls `on_packet` with each whole packet
// (its 188 bytes and its offset in the input) and `on_fault` with each sync fault, in input order.
// What comes out does not depend on how the input is cut into blocks.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void read_packets(packet_framer& framer, std::span<const std::uint8_t> block,
                            On_packet&& on_packet, On_fault&& on_fault)
{
    if (framer.carry_size > 0) {
        // The carried bytes are decided once at most one more packet's worth is joined to them.
        const std::size_t carried = framer.carry_size;
        const std::size_t joined = std::min(block.size(), transport_packet_size);
        std::copy_n(block.begin(), joined, framer.carry.begin() + carried);
        const std::span<const std::uint8_t> bytes = std::span{framer.carry}.first(carried + joined);
        const std::size_t decided = framing::frame(framer, bytes, false, on_packet, on_fault);
        if (decided < carried) { // the whole block is in the carry, and undecided bytes remain
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(decided), bytes.end(),
                      framer.carry.begin());
            framer.carry_size = bytes.size() - decided;
            return;
        }
        framer.carry_size = 0;
        block = block.subspan(decided - carried);
    }
    const std::size_t decided = framing::frame(framer, block, false, on_packet, on_fault);
    const std::span<const std::uint8_t> undecided = block.subspan(decided);
    std::copy(undecided.begin(), undecided.end(), framer.carry.begin());
    framer.carry_size = undecided.size();
}

// Ends the input: frames the bytes still carried, giving the last packet or the short tail. The
// framer then stands at the end of the input, framer.offset being its length.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void finish_packets(packet_framer& framer, On_packet&& on_packet, On_fault&& on_fault)
{
    const std::span<const std::uint8_t> carried = std::span{framer.carry}.first(framer.carry_size);
    framer.carry_size = 0;
    framing::frame(framer, carried, true, on_packet, on_fault);
}

} // namespace conditional_access
