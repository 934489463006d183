// A mapper made ready for an input, and the sections it takes.
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>

namespace conditional_access {

void start_map(stream_mapper& mapper, packet_format format)
{
    mapper.framer = packet_framer{.format = format};
    // Filled in place: a whole census would not fit a small stack.
    mapper.census.keys.fill(census_key{});
    mapper.census.PIDs.fill(PID_census{});
    mapper.census.clocks.fill(PID_clock{});
    mapper.census.parities.fill(PID_parity{});
    mapper.census.first_scrambled = scrambled_packet{};
    mapper.census.folded_at = 0;
    for (const section_gatherer& gatherer : mapper.gatherers) {
        mapper.gatherer_of[gatherer.PID] = 0;
    }
    mapper.gatherers.clear();
    mapping::gather(mapper, program_association_PID);
    mapping::gather(mapper, ca_section_PID);
    mapper.acceptances = 0;
    mapper.accepted.clear();
}

std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset)
{
    // Tables repeat several times a second: a section that is byte for byte the one last accepted
    // with its key passes every check again, and is accepted again without them.
    if (section_bytes.size() >= 8) {
        const auto kept = mapper.accepted.find(key_of(PID, section_bytes));
        if (kept != mapper.accepted.end() &&
            std::equal(section_bytes.begin(), section_bytes.end(), kept->second.bytes.begin(),
                       kept->second.bytes.end())) {
            kept->second.order = ++mapper.acceptances;
            return std::nullopt;
        }
    }
    std::optional<fault> found;
    switch (PID) {
    case program_association_PID:
        found = check_program_association_section(section_bytes);
        break;
    case ca_section_PID:
        found = check_ca_section(section_bytes);
        break;
    default:
        // A PMT PID may carry other tables too.
        if (section_bytes.empty() || section_bytes[0] != program_map_table_id) {
            return std::nullopt;
        }
        found = check_program_map_section(section_bytes);
        break;
    }
    if (!found) {
        const std::span<const std::uint8_t> whole =
            section_bytes.first(section_size_of(section_bytes.first<3>()));
        // A new section for its key, or another than the one kept.
        accepted_section& kept = mapper.accepted[key_of(PID, whole)];
        kept.order = ++mapper.acceptances;
        kept.bytes.assign(whole.begin(), whole.end());
        found = check_descriptor_loops(whole);
    }
    if (found) {
        found->offset = offset;
        found->PID = PID;
    }
    return found;
}

} // namespace conditional_access
