// libFuzzer entry for the stream map: arbitrary bytes mapped as a transport stream in the packet
// format the input chooses, once as one block and once cut into blocks at sizes the input
// chooses itself, in the layout that stream_fuzzer.cpp describes. It checks that both give the
// same faults in the same order, those of the reading and those of the whole input, the same
// sections kept, and the same map printed as text and as JSON, the figures in time included;
// that the framer ends at the input's length in the format given or told; that every section
// kept passes its table's check and is kept under its own key; that the figures in time hold
// together (the clock within the input, every interval's mean between its min and max, a PID's
// bitrate at most the input's, changes at most what could change) and ECM_not_renewed comes
// once a pair; and that after each input the mapper maps an empty input as a new one does.
#include "fuzz_support.hpp"

#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/psi_section.hpp>
#include <conditional_access/stream_clock.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace ca = conditional_access;
using fuzz_support::require;

struct Kept_section {
    ca::section_key key;
    std::uint64_t order;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Kept_section&) const = default;
};

struct Map_record {
    std::vector<ca::fault> faults; // those of the reading, then those of the whole input
    std::vector<Kept_section> kept;
    // What the map holds beyond its printing, but for the checks.
    std::optional<std::uint64_t> duration;
    bool CAT_section_accepted = false;
    std::uint64_t first_scrambled_offset = 0;
    std::uint16_t first_scrambled_PID = 0;
    std::uint8_t first_scrambled_control = 0;
    std::string text;
    std::string json;

    bool operator==(const Map_record&) const = default;
};

// The check of the table that the PID of `key` carries.
std::optional<ca::fault> check_kept(ca::section_key key, std::span<const std::uint8_t> bytes)
{
    switch (static_cast<std::uint16_t>(key >> 40U)) {
    case ca::program_association_PID:
        return ca::check_program_association_section(bytes);
    case ca::ca_section_PID:
        return ca::check_ca_section(bytes);
    case ca::service_description_PID:
        return ca::check_service_description_section(bytes);
    default:
        return ca::check_program_map_section(bytes);
    }
}

void require_ordered(const std::optional<ca::interval>& figure)
{
    require(!figure || (figure->min <= figure->mean && figure->mean <= figure->max));
}

// What the figures in time of `map` must be, whatever the input.
void check_time(const ca::stream_map& map, std::span<const ca::fault> faults)
{
    require(map.clock.has_value() == (map.duration.value_or(0) > 0));
    if (map.clock) {
        require(map.clock->ticks == *map.duration && map.clock->bytes > 0 &&
                map.clock->bytes <= map.bytes);
        require(ca::ticks_of(*map.clock, map.clock->bytes) == map.clock->ticks);
    }
    require(map.bitrate.has_value() == (map.clock && map.packets > 0));
    for (const ca::mapped_PID& mapped : map.PIDs) {
        require(mapped.bitrate.has_value() == map.clock.has_value());
        require(!mapped.bitrate || *mapped.bitrate <= map.bitrate.value_or(0));
        require_ordered(mapped.PCR_interval);
        require_ordered(mapped.section_interval);
        require_ordered(mapped.crypto_period);
        require_ordered(mapped.PTS_interval);
        require(mapped.PCR_interval.has_value() == (mapped.clock.steps > 0));
        require(!mapped.PCR_interval || mapped.PCR_interval->max <= ca::max_PCR_step);
        require(mapped.clock.steps < std::max<std::uint64_t>(mapped.clock.PCRs, 1));
        require(mapped.parity_changes.count <
                std::max<std::uint64_t>(
                    mapped.census.scrambling_control[2] + mapped.census.scrambling_control[3], 1));
        require(mapped.ECM_changes < std::max<std::uint64_t>(mapped.sections.count, 1));
        // Figures on the time base: with one, of events it timed.
        require(!mapped.section_interval ||
                (map.time_base_PID.has_value() && mapped.sections.count >= 2));
        require(!mapped.crypto_period ||
                (map.time_base_PID.has_value() && mapped.parity_changes.count >= 2));
        require(!mapped.PTS_interval ||
                (map.time_base_PID.has_value() && mapped.PTS_starts.count >= 2));
    }
    std::vector<std::pair<std::uint32_t, std::uint16_t>> not_renewed;
    for (const ca::fault& fault : faults) {
        if (fault.kind == ca::fault_kind::ECM_not_renewed) {
            not_renewed.emplace_back(fault.value, fault.PID);
        }
    }
    std::sort(not_renewed.begin(), not_renewed.end());
    require(std::adjacent_find(not_renewed.begin(), not_renewed.end()) == not_renewed.end());
}

// The stream handed over in blocks of the sizes given, in turn; one block when there are none.
Map_record map(ca::stream_mapper& mapper, const fuzz_support::Cut_input& input,
               std::span<const std::size_t> block_sizes, std::size_t first_block_extra)
{
    ca::start_map(mapper, input.format);
    Map_record record;
    const auto on_fault = [&](const ca::fault& fault) {
        std::array<char, ca::fault_reason_capacity> words{};
        require(!ca::fault_reason(fault, words).empty());
        record.faults.push_back(fault);
    };
    fuzz_support::for_each_block(
        input.stream, block_sizes, first_block_extra,
        [&](std::span<const std::uint8_t> block) { ca::map_block(mapper, block, on_fault); });
    ca::finish_map(mapper, on_fault);
    // The faults of the reading come in input order, those of the check points included.
    require(
        std::is_sorted(record.faults.begin(), record.faults.end(),
                       [](const ca::fault& a, const ca::fault& b) { return a.offset < b.offset; }));
    require(mapper.held.size() <= ca::most_held_events);
    require(mapper.framer.offset == input.stream.size());
    require(mapper.framer.format == (input.format == ca::packet_format::automatic
                                         ? ca::detect_packet_format(input.stream)
                                         : input.format));

    for (const auto& [key, section] : mapper.accepted) {
        require(section.order >= 1 && section.order <= mapper.acceptances);
        require(section.bytes.size() >= 8 &&
                ca::key_of(static_cast<std::uint16_t>(key >> 40U), section.bytes) == key);
        require(!check_kept(key, section.bytes).has_value());
        record.kept.push_back({key, section.order, section.bytes});
    }

    const ca::stream_map stream_map = ca::make_stream_map(mapper);
    require(stream_map.bytes == input.stream.size() && stream_map.format == mapper.framer.format &&
            stream_map.skipped <= stream_map.bytes);
    record.duration = stream_map.duration;
    record.CAT_section_accepted = stream_map.CAT_section_accepted;
    record.first_scrambled_offset = stream_map.first_scrambled.offset;
    record.first_scrambled_PID = stream_map.first_scrambled.PID;
    record.first_scrambled_control = stream_map.first_scrambled.transport_scrambling_control;
    const std::vector<ca::fault> at_the_end = ca::check_stream_map(stream_map);
    for (const ca::fault& fault : at_the_end) {
        on_fault(fault);
    }
    check_time(stream_map, record.faults);
    fuzz_support::Memory_stream text;
    ca::print_stream_map(stream_map, text.get());
    record.text = text.text();
    fuzz_support::Memory_stream json;
    ca::print_stream_map_json_start("fuzz.ts", stream_map, json.get());
    for (std::size_t at = 0; at < record.faults.size(); ++at) {
        ca::print_stream_map_json_fault(record.faults[at], at == 0, json.get());
    }
    ca::print_stream_map_json_end(json.get());
    record.json = json.text();
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One mapper for every run, as a program keeps one for all its inputs.
    static const auto mapper = std::make_unique<ca::stream_mapper>();
    // The map of an empty input, made while the mapper is new.
    static const Map_record nothing = map(*mapper, {}, {}, 0);
    const fuzz_support::Cut_input input = fuzz_support::read_cut_input({data, size});

    const Map_record whole = map(*mapper, input, {}, 0);
    // start_map leaves nothing of the input before: the two runs of one input would hide what it
    // leaves, since they leave the same.
    require(map(*mapper, {}, {}, 0) == nothing);
    require(map(*mapper, input, input.block_sizes, input.first_block_extra) == whole);
    return 0;
}
