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
    mapper.census.first_scrambled = scrambled_packet{};
    mapper.census.parity_changes.fill(event_series{});
    mapper.census.last_parity_change = parity_change{};
    mapper.census.folded_at = 0;
    for (const map_section_gatherer& gatherer : mapper.gatherers) {
        mapper.gatherer_of[gatherer.PID] = 0;
    }
    mapper.gatherers.clear();
    mapper.times.clear();
    mapper.last_packets.clear();
    mapping::gather(mapper, program_association_PID);
    mapping::gather(mapper, ca_section_PID);
    mapping::gather(mapper, service_description_PID);
    mapper.acceptances = 0;
    mapper.accepted.clear();
    mapper.not_renewed.clear();
}

namespace {

// The accepted section in `section_bytes` timed on `PID`, at `offset`, and an ECM section
// compared with the one before, unless it is `again` the one before.
void time_section(stream_mapper& mapper, std::uint16_t PID,
                  std::span<const std::uint8_t> section_bytes, std::uint64_t offset,
                  bool again = false)
{
    const std::uint16_t index = mapper.gatherer_of[PID];
    // A section handed over by a caller of its own is not timed, nor is the SDT: the figures in
    // time are those of the tables of conditional access and of the CA messages.
    if (index == 0 || PID == service_description_PID) {
        return;
    }
    gathered_times& times = mapper.times[index - 1U];
    note_event(times.sections, offset);
    const std::uint8_t table_id = section_bytes[0];
    if (table_id == program_association_table_id || table_id == program_map_table_id) {
        note_event(times.PAT_or_PMT_sections, offset);
    }
    if (is_ECM_table_id(table_id) && !again) {
        note_ECM_section(times.ECMs, section_bytes, offset);
    }
}

} // namespace

std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset)
{
    section_acceptance acceptance;
    return take_map_section(mapper, PID, section_bytes, offset, acceptance);
}

std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset, section_acceptance& acceptance)
{
    acceptance = section_acceptance{};
    std::optional<fault> found;
    if (carries_private_sections(PID) && !section_bytes.empty() &&
        is_CA_message_table_id(section_bytes[0])) {
        // Not kept: timed, and an ECM compared with the one before.
        found = check_CA_message_section(section_bytes);
        if (!found) {
            time_section(mapper, PID,
                         section_bytes.first(section_size_of(section_bytes.first<3>())), offset);
            acceptance.accepted = true;
            return std::nullopt;
        }
        found->offset = offset;
        found->PID = PID;
        return found;
    }
    // Tables repeat several times a second: a section that is byte for byte the one last accepted
    // with its key passes every check again, and is accepted again without them.
    if (section_bytes.size() >= 8) {
        const auto kept = mapper.accepted.find(key_of(PID, section_bytes));
        if (kept != mapper.accepted.end() &&
            std::equal(section_bytes.begin(), section_bytes.end(), kept->second.bytes.begin(),
                       kept->second.bytes.end())) {
            kept->second.order = ++mapper.acceptances;
            time_section(mapper, PID, section_bytes, offset);
            acceptance = {.accepted = true, .kept = &kept->second};
            return std::nullopt;
        }
    }
    switch (PID) {
    case program_association_PID:
        found = check_program_association_section(section_bytes);
        break;
    case ca_section_PID:
        found = check_ca_section(section_bytes);
        break;
    case service_description_PID:
        // The PID's other tables, but for a table_id that none of them has.
        if (!section_bytes.empty() && (section_bytes[0] == other_service_description_table_id ||
                                       section_bytes[0] == bouquet_association_table_id ||
                                       section_bytes[0] == stuffing_table_id)) {
            return std::nullopt;
        }
        found = check_service_description_section(section_bytes);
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
        time_section(mapper, PID, whole, offset);
        acceptance = {.accepted = true, .kept = &kept};
        found = check_descriptor_loops(whole);
    }
    if (found) {
        found->offset = offset;
        found->PID = PID;
    }
    return found;
}

void accept_map_section_again(stream_mapper& mapper, std::uint16_t PID,
                              std::span<const std::uint8_t> section_bytes,
                              const section_acceptance& acceptance, std::uint64_t offset)
{
    if (acceptance.kept != nullptr) {
        acceptance.kept->order = ++mapper.acceptances;
    }
    time_section(mapper, PID, section_bytes, offset, true);
}

} // namespace conditional_access
