// A mapper made ready for an input, and the sections it takes.
#include <conditional_access/check_ca_section.hpp>
#include <conditional_access/check_section.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>

namespace conditional_access {

void start_map(stream_mapper& mapper, packet_format format, const watch_limits& limits)
{
    mapper.framer = packet_framer{.format = format};
    start_census(mapper.census);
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
    mapper.last_PMTs.clear();
    mapper.renewal = ECM_renewal{};
    mapper.tables = tables_in_force{};
    mapper.base = stream_time_base{};
    mapper.held.clear();
    mapper.earliest_point = no_offset;
    mapper.watches =
        watch_table{.slot_of = {}, .PIDs = {}, .watched_PIDs = {}, .limits = limits, .closed = {}};
    mapper.PIDs_in_time.clear();
    mapper.facts = reported_facts{};
    mapper.ECM_facts_due = true;
    mapper.EMM_facts_due = true;
    mapper.CA_PIDs_listed.clear();
    mapper.block_time = 0;
}

void start_map(stream_mapper& mapper, packet_format format)
{
    start_map(mapper, format, watch_limits{});
}

namespace {

// The accepted section in `section_bytes` counted on `PID`, at `offset`, and held to be timed; an
// ECM section compared with the one before, unless it is `again` the one before.
void time_section(stream_mapper& mapper, std::uint16_t PID,
                  std::span<const std::uint8_t> section_bytes, std::uint64_t offset,
                  bool again = false)
{
    const std::uint16_t index = mapper.gatherer_of[PID];
    // A section handed over by a caller of its own is not timed.
    if (index == 0) {
        return;
    }
    gathered_times& times = mapper.times[index - 1U];
    ++times.sections.count;
    times.last_section_time = mapper.block_time;
    const std::uint8_t table_id = section_bytes[0];
    const bool ECM_change =
        is_ECM_table_id(table_id) && !again && note_ECM_section(times.ECMs, section_bytes, offset);
    hold_event(mapper, {.offset = offset,
                        .PID = PID,
                        .kind = event_kind::section,
                        .table_id = table_id,
                        .ECM_change = ECM_change});
}

// The tables in force made anew after a section that may change them, and an event held, so
// that the gaps watched follow them from that section's time.
void follow_tables(stream_mapper& mapper, std::uint16_t PID, std::uint64_t offset)
{
    mapper.tables = read_tables_in_force(mapper.accepted, mapper.last_PMTs);
    mapper.ECM_facts_due = true;
    mapper.EMM_facts_due = true;
    hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::tables});
}

// The index of ECM PIDs made anew from the last used PMT of each program.
void index_last_PMTs(stream_mapper& mapper)
{
    std::vector<const program_map_table*> PMTs;
    for (const auto& last : mapper.last_PMTs) {
        PMTs.push_back(&*last.second->PMT);
    }
    index_ECM_PIDs(mapper.renewal, PMTs);
}

// `kept`, the section of `key` just accepted, its bytes `changed` or not: a program map section
// used (current_next_indicator 1) is the last used PMT of its PMT PID and program_number, and the
// index of ECM PIDs follows when that changes what the last one says. Whether it changed.
bool note_kept_section(stream_mapper& mapper, section_key key, accepted_section& kept, bool changed)
{
    const key_fields fields = fields_of(key);
    if (fields.table_id != program_map_table_id || fields.current_next_indicator != 1 ||
        (kept.last_of_program && !changed)) {
        return false;
    }
    accepted_section*& last =
        mapper.last_PMTs[std::uint32_t{fields.PID} << 16U | fields.bytes_3_and_4];
    if (last != nullptr) {
        last->last_of_program = false;
    }
    last = &kept;
    kept.last_of_program = true;
    index_last_PMTs(mapper);
    return true;
}

// A CA message section on a PID of private sections: not kept, but timed, and an ECM compared
// with the one before, when its checks pass.
std::optional<fault> take_CA_message_section(stream_mapper& mapper, std::uint16_t PID,
                                             std::span<const std::uint8_t> section_bytes,
                                             std::uint64_t offset, section_acceptance& acceptance)
{
    if (std::optional<fault> found = check_CA_message_section(section_bytes)) {
        return found;
    }
    time_section(mapper, PID, section_bytes.first(section_size_of(section_bytes.first<3>())),
                 offset);
    acceptance.accepted = true;
    return std::nullopt;
}

// Tables repeat several times a second: a section that is byte for byte the one last accepted
// with its key passes every check again, and is accepted again without them. Whether it was.
bool accept_if_kept(stream_mapper& mapper, std::uint16_t PID,
                    std::span<const std::uint8_t> section_bytes, std::uint64_t offset,
                    section_acceptance& acceptance)
{
    if (section_bytes.size() < 8) {
        return false;
    }
    const section_key key = key_of(PID, section_bytes);
    const auto kept = mapper.accepted.find(key);
    if (kept == mapper.accepted.end() ||
        !std::equal(section_bytes.begin(), section_bytes.end(), kept->second.bytes.begin(),
                    kept->second.bytes.end())) {
        return false;
    }
    kept->second.order = ++mapper.acceptances;
    time_section(mapper, PID, section_bytes, offset);
    if (note_kept_section(mapper, key, kept->second, false)) {
        follow_tables(mapper, PID, offset);
    }
    acceptance = {.accepted = true, .kept = &kept->second};
    return true;
}

// Whether a section on `PID` is of a table the map skips: on the SDT PID, the SDT of another
// transport stream, the BAT and the stuffing table; on a PMT PID, any other than a PMT.
bool is_skipped_table(std::uint16_t PID, std::span<const std::uint8_t> section_bytes)
{
    if (PID == program_association_PID || PID == ca_section_PID) {
        return false;
    }
    if (section_bytes.empty()) {
        return PID != service_description_PID;
    }
    const std::uint8_t table_id = section_bytes[0];
    if (is_CA_message_table_id(table_id)) {
        return true; // on a PID of PSI or SI, which carries none
    }
    if (PID == service_description_PID) {
        return table_id == other_service_description_table_id ||
               table_id == bouquet_association_table_id || table_id == stuffing_table_id;
    }
    return table_id != program_map_table_id;
}

// The checks of the table that `PID` carries.
std::optional<fault> check_table_section(std::uint16_t PID,
                                         std::span<const std::uint8_t> section_bytes)
{
    switch (PID) {
    case program_association_PID:
        return check_program_association_section(section_bytes);
    case ca_section_PID:
        return check_ca_section(section_bytes);
    case service_description_PID:
        return check_service_description_section(section_bytes);
    default:
        return check_program_map_section(section_bytes);
    }
}

// A checked table section, new for its key or other than the one kept: kept, with its table read
// once when it is a PMT, and timed. A descriptor loop that runs past its end is its fault.
std::optional<fault> keep_table_section(stream_mapper& mapper, std::uint16_t PID,
                                        std::span<const std::uint8_t> section_bytes,
                                        std::uint64_t offset, section_acceptance& acceptance)
{
    const std::span<const std::uint8_t> whole =
        section_bytes.first(section_size_of(section_bytes.first<3>()));
    const section_key key = key_of(PID, whole);
    accepted_section& kept = mapper.accepted[key];
    kept.order = ++mapper.acceptances;
    kept.bytes.assign(whole.begin(), whole.end());
    kept.PMT = whole[0] == program_map_table_id ? std::optional{read_program_map_table(whole)}
                                                : std::nullopt;
    time_section(mapper, PID, whole, offset);
    note_kept_section(mapper, key, kept, true);
    // A used section of the PAT, the CAT or a PMT may change the tables in force.
    if ((PID == program_association_PID || PID == ca_section_PID ||
         whole[0] == program_map_table_id) &&
        (whole[5] & 0x01U) == 1) {
        follow_tables(mapper, PID, offset);
    }
    acceptance = {.accepted = true, .kept = &kept};
    return check_descriptor_loops(whole);
}

} // namespace

std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset, section_acceptance& acceptance)
{
    acceptance = section_acceptance{};
    std::optional<fault> found;
    if (carries_CA_messages(PID) && !section_bytes.empty() &&
        is_CA_message_table_id(section_bytes[0])) {
        found = take_CA_message_section(mapper, PID, section_bytes, offset, acceptance);
    } else if (accept_if_kept(mapper, PID, section_bytes, offset, acceptance) ||
               is_skipped_table(PID, section_bytes)) {
        return std::nullopt;
    } else {
        found = check_table_section(PID, section_bytes);
        if (!found) {
            found = keep_table_section(mapper, PID, section_bytes, offset, acceptance);
        }
    }
    if (found) {
        found->offset = offset;
        found->PID = PID;
    }
    return found;
}

std::optional<fault> take_map_section(stream_mapper& mapper, std::uint16_t PID,
                                      std::span<const std::uint8_t> section_bytes,
                                      std::uint64_t offset)
{
    section_acceptance acceptance;
    return take_map_section(mapper, PID, section_bytes, offset, acceptance);
}

void accept_map_section_again(stream_mapper& mapper, std::uint16_t PID,
                              std::span<const std::uint8_t> section_bytes,
                              const section_acceptance& acceptance, std::uint64_t offset)
{
    if (acceptance.kept != nullptr) {
        acceptance.kept->order = ++mapper.acceptances;
    }
    time_section(mapper, PID, section_bytes, offset, true);
    if (acceptance.kept != nullptr && !acceptance.kept->last_of_program &&
        note_kept_section(mapper, key_of(PID, section_bytes), *acceptance.kept, false)) {
        follow_tables(mapper, PID, offset);
    }
}

void check_ECM_renewal(stream_mapper& mapper, const parity_change& change,
                       std::vector<fault>& faults)
{
    check_ECM_renewal(
        mapper.renewal, change,
        [&mapper](std::uint16_t ECM_PID) { return mapping::ECM_record_of(mapper, ECM_PID); },
        [&faults](const fault& found) { faults.push_back(found); });
}

} // namespace conditional_access
