// The census's records of the PIDs it has seen, and the packets it counts one by one.
#include <conditional_access/stream_census.hpp>

namespace conditional_access {

namespace {

// The header of the packet before one expected with `next`: its continuity_counter one back.
constexpr std::uint32_t previous_header(std::uint32_t next)
{
    return (next & 0xFFFF'FFF0U) | ((next - 1U) & 0x0FU);
}

// The record of `PID`, made at its first packet. Out of line: once a PID.
[[gnu::noinline]] PID_record& new_record(stream_census& census, std::uint16_t PID)
{
    census.PIDs.emplace_back();
    census.slot_of[PID] = static_cast<std::uint16_t>(census.PIDs.size());
    return census.PIDs.back();
}

PID_record& record_for(stream_census& census, std::uint16_t PID)
{
    const std::uint16_t slot = census.slot_of[PID];
    return slot == 0 ? new_record(census, PID) : census.PIDs[slot - 1U];
}

// Moves the packets that `PID`'s key counted into its record; the last of them, in order, is the
// last packet with payload.
void fold_key(stream_census& census, PID_record& record, std::uint16_t PID)
{
    census_key& key = census.keys[PID];
    if (key.packets == 0) {
        return;
    }
    record.counts.scrambling_control[scrambling_of_header(expected_header(key))] += key.packets;
    record.packets = {.last_header = previous_header(expected_header(key)),
                      .known = true,
                      .last_was_duplicate = false};
    key.packets = 0;
}

// The payload bytes of the packet in `bytes`, once its adaptation field, if it has one, is left
// out; 0 when that field is longer than the packet allows.
std::size_t payload_size(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    return payload_of(bytes).size();
}

// Whether the packet with payload in `bytes`, with `header`, breaks the continuity of its PID: its
// continuity_counter not one on, unless it repeats the packet before's header once, or its
// discontinuity_indicator is 1.
bool breaks_continuity(continuity& packets, std::uint32_t header,
                       std::span<const std::uint8_t, transport_packet_size> bytes)
{
    const continuity before = packets;
    packets = {.last_header = header, .known = true, .last_was_duplicate = false};
    if (!before.known) {
        return false;
    }
    if (header == before.last_header && !before.last_was_duplicate) {
        packets.last_was_duplicate = true;
        return false;
    }
    return (header & 0x0FU) != ((before.last_header + 1U) & 0x0FU) &&
           read_transport_packet(bytes).discontinuity_indicator == 0;
}

// The packet's scrambling counted: the PID's and the stream's first of its control, its change of
// parity, and whether it starts or stops a scrambled run.
void count_scrambling(stream_census& census, PID_record& record, std::uint16_t PID,
                      std::span<const std::uint8_t, transport_packet_size> bytes,
                      std::uint8_t scrambling, std::uint64_t offset, packet_news& news)
{
    PID_census& counts = record.counts;
    if (++counts.scrambling_control[scrambling] == 1 && scrambling != 0) {
        std::uint64_t& first = scrambling == 0b01 ? counts.first_reserved : counts.first_scrambled;
        first = std::min(first, offset);
        if (census.first_scrambled.offset == no_offset) {
            census.first_scrambled = {offset, PID, scrambling};
        }
    }
    if (scrambling == 0b00) {
        // A short payload may stay clear in a scrambled stream.
        if (record.scrambled && payload_size(bytes) >= 8) {
            record.scrambled = false;
            news.scrambling_stopped = true;
        }
        return;
    }
    if (scrambling == 0b01) {
        return;
    }
    news.first_scrambled = !record.scrambled;
    record.scrambled = true;
    // '10' and '11' are the two parities; '00' and '01' between them change nothing.
    if (scrambling != counts.parity && counts.parity != 0) {
        news.parity_changed = true;
        record.previous_parity_change = record.last_parity_change;
        record.last_parity_change = offset;
        ++record.parity_changes;
    }
    counts.parity = scrambling;
}

// The header that the key of `PID` expects after the packet with `header`: none while a gatherer
// takes its packets, after a packet without payload, whose continuity_counter does not count, or
// while a clear packet may yet end a scrambled run; on PID 0x1FFF, whose counter means nothing,
// the same header again when it came twice.
std::uint32_t expected_after(const PID_record& record, std::uint16_t PID, std::uint32_t header,
                             std::uint32_t header_before)
{
    // A clear packet too short to end a scrambled run leaves the next to count_packet too.
    if (record.gathered || (header & payload_bit) == 0 ||
        (record.scrambled && scrambling_of_header(header) == 0)) {
        return any_header;
    }
    if (PID == null_PID && header == header_before) {
        return header;
    }
    return next_header(header);
}

} // namespace

void start_census(stream_census& census)
{
    // Filled in place: the keys would not fit a small stack.
    census.keys.fill(census_key{});
    census.slot_of.fill(0);
    census.PIDs.clear();
    census.first_scrambled = scrambled_packet{};
    census.folded_at = 0;
}

void fold_census(stream_census& census, std::uint64_t framed)
{
    for (std::size_t PID = 0; PID < PID_count; ++PID) {
        if (census.slot_of[PID] != 0) {
            fold_key(census, census.PIDs[census.slot_of[PID] - 1U],
                     static_cast<std::uint16_t>(PID));
        }
    }
    census.folded_at = framed;
}

const PID_clock* longest_clock(const stream_census& census)
{
    const PID_clock* longest = nullptr;
    for (const std::uint16_t slot : census.slot_of) {
        if (slot == 0) {
            continue;
        }
        const PID_clock& clock = census.PIDs[slot - 1U].clock;
        if (clock.PCRs >= 2 && (longest == nullptr || clock.PCR_span > longest->PCR_span)) {
            longest = &clock;
        }
    }
    return longest;
}

void lose_continuity(stream_census& census)
{
    for (std::size_t PID = 0; PID < PID_count; ++PID) {
        if (census.slot_of[PID] != 0) {
            PID_record& record = census.PIDs[census.slot_of[PID] - 1U];
            fold_key(census, record, static_cast<std::uint16_t>(PID));
            record.packets.known = false;
            census.keys[PID].expected = census_word(any_header);
        }
    }
}

void hand_to_gatherer(stream_census& census, std::uint16_t PID)
{
    PID_record& record = record_for(census, PID);
    fold_key(census, record, PID);
    record.gathered = true;
    census.keys[PID].expected = census_word(any_header);
}

packet_news count_packet(stream_census& census, std::uint32_t header,
                         std::span<const std::uint8_t, transport_packet_size> bytes,
                         std::uint64_t offset)
{
    const std::uint16_t PID = PID_of_header(header);
    PID_record& record = record_for(census, PID);
    fold_key(census, record, PID);
    packet_news news;
    if ((header & transport_error_bit) != 0) {
        ++record.counts.transport_errors;
        record.packets.known = false;
        census.keys[PID].expected = census_word(any_header);
        news.transport_error = !record.gathered;
        return news;
    }
    const std::uint32_t header_before = record.packets.last_header;
    if ((header & payload_bit) != 0 && breaks_continuity(record.packets, header, bytes) &&
        !record.gathered && PID != null_PID) {
        news.continuity_broken = true;
        news.counter = static_cast<std::uint8_t>(header & 0x0FU);
        news.last_counter = static_cast<std::uint8_t>(header_before & 0x0FU);
    }
    count_scrambling(census, record, PID, bytes, scrambling_of_header(header), offset, news);
    census.keys[PID].expected = census_word(expected_after(record, PID, header, header_before));
    return news;
}

} // namespace conditional_access
