// The steps of packet_framer.hpp's functions, not for callers: the framing of units in sync, the
// search for sync, the carry between blocks. packet_framer.hpp includes this after the record
// and the concept these steps take.
#pragma once

#include "../fault.hpp"
#include "../packet_format.hpp"
#include "../transport_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace conditional_access::framing {

// How many units ahead of the one being taken the framer asks for the memory of the next ones.
inline constexpr std::size_t prefetch_distance = 64;

// The first offset from `from` on whose unit of `format`, and the unit after it, have their sync
// bytes. Else the first offset whose follower's sync byte is not in `bytes`: that one and all
// after it are undecided.
constexpr std::size_t find_sync(std::span<const std::uint8_t> bytes, std::size_t from,
                                packet_format format)
{
    const std::size_t unit = unit_size(format);
    const std::size_t sync = sync_position(format);
    std::size_t at = from;
    while (at + unit + sync < bytes.size() &&
           !(bytes[at + sync] == sync_byte && bytes[at + unit + sync] == sync_byte)) {
        ++at;
    }
    return at;
}

// Takes the units of `format` in `bytes`, which start at `start` in the input, from `at` on, one
// after the other while each is whole and has its sync byte: most of every input. Returns where
// the first unit not taken starts.
template <packet_visitor On_packet>
constexpr std::size_t take_units(std::span<const std::uint8_t> bytes, std::size_t at,
                                 packet_format format, std::uint64_t start, On_packet& on_packet)
{
    const std::size_t unit = unit_size(format);
    const std::size_t sync = sync_position(format);
    if (bytes.size() < unit) {
        return at;
    }
    // The last whole unit starts at `last`: a bound the loop tests as it is, where
    // bytes.size() - at >= unit costs a subtraction more on every unit.
    const std::size_t last = bytes.size() - unit;
    for (; at <= last && bytes[at + sync] == sync_byte; at += unit) {
        // The unit prefetch_distance on asked for now: without it the loop waits on memory for
        // what the kernel has just copied.
        __builtin_prefetch(bytes.data() + std::min(at + prefetch_distance * unit, last));
        on_packet(bytes.subspan(at + sync).first<transport_packet_size>(), start + at);
    }
    return at;
}

// Frames what can be decided of `bytes`, which start at framer.offset, in units of the framer's
// format; `input_ends` when nothing follows them. Returns how many bytes it decided: all of them
// when the input ends, else all but a partial unit (in sync) or the last unit and sync position's
// worth at most (looking for sync).
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr std::size_t frame(packet_framer& framer, std::span<const std::uint8_t> bytes,
                            bool input_ends, On_packet& on_packet, On_fault& on_fault)
{
    const std::size_t unit = unit_size(framer.format);
    const std::size_t sync = sync_position(framer.format);
    // framer.offset changes only at the end; on_packet may reach the framer, so what the loop
    // needs of it is held here.
    const std::uint64_t start = framer.offset;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (framer.in_sync) {
            // The units in sync, one after the other: most of every input.
            const std::size_t first = at;
            at = take_units(bytes, at, framer.format, start, on_packet);
            framer.packets += (at - first) / unit;
            if (at == bytes.size()) {
                break;
            }
            if (bytes.size() - at < unit) {
                if (input_ends) {
                    const auto left = static_cast<std::uint32_t>(bytes.size() - at);
                    on_fault(fault{fault_kind::short_tail, start + at, no_PID, left, 0});
                    at = bytes.size();
                }
                break;
            }
            on_fault(fault{fault_kind::sync_lost, start + at, no_PID, bytes[at + sync], sync_byte});
            framer.in_sync = false;
            ++at;
            continue;
        }
        at = find_sync(bytes, at, framer.format);
        if (at + unit + sync < bytes.size()) {
            framer.in_sync = true;
            continue;
        }
        if (!input_ends) {
            break;
        }
        // At the end of the input, a unit that ends it needs no follower.
        const std::size_t last = bytes.size() - std::min(unit, bytes.size());
        framer.in_sync = bytes.size() >= unit && last >= at && bytes[last + sync] == sync_byte;
        at = framer.in_sync ? last : bytes.size();
    }
    framer.offset += at;
    return at;
}

// The next block, once the format is known; at most one unit and a sync position's worth is
// carried over.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void frame_block(packet_framer& framer, std::span<const std::uint8_t> block,
                           On_packet& on_packet, On_fault& on_fault)
{
    if (framer.carry_size > 0) {
        // The carried bytes are decided once at most one more unit and sync position's worth is
        // joined to them.
        const std::size_t carried = framer.carry_size;
        const std::size_t joined =
            std::min(block.size(), unit_size(framer.format) + sync_position(framer.format));
        std::copy_n(block.begin(), joined, framer.carry.begin() + carried);
        const std::span<const std::uint8_t> bytes = std::span{framer.carry}.first(carried + joined);
        const std::size_t decided = frame(framer, bytes, false, on_packet, on_fault);
        if (decided < carried) { // the whole block is in the carry, and undecided bytes remain
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(decided), bytes.end(),
                      framer.carry.begin());
            framer.carry_size = bytes.size() - decided;
            return;
        }
        framer.carry_size = 0;
        block = block.subspan(decided - carried);
    }
    const std::size_t decided = frame(framer, block, false, on_packet, on_fault);
    const std::span<const std::uint8_t> undecided = block.subspan(decided);
    std::copy(undecided.begin(), undecided.end(), framer.carry.begin());
    framer.carry_size = undecided.size();
}

// The format detected from the window gathered so far, whose bytes are then framed.
template <packet_visitor On_packet, fault_visitor On_fault>
constexpr void frame_window(packet_framer& framer, On_packet& on_packet, On_fault& on_fault)
{
    const std::span<const std::uint8_t> window = std::span{framer.window}.first(framer.window_size);
    framer.format = detect_packet_format(window);
    framer.window_size = 0;
    frame_block(framer, window, on_packet, on_fault);
}

} // namespace conditional_access::framing
