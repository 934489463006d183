// The map made of the accepted sections and the census.
#include <conditional_access/ca_section.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/dvb_text.hpp>
#include <conditional_access/service_description_section.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>
#include <array>

namespace conditional_access {

namespace {

// The PMT of `program_number` on `PID`: that of the last used section with both.
std::optional<program_map_table> PMT_of(const stream_mapper& mapper, std::uint16_t PID,
                                        std::uint16_t program_number)
{
    // The key holds the PID above the program_number: PID 0x0100 with program 1 is 0x01000001. A
    // PMT for the same program on another PID is therefore not found here.
    const auto last = mapper.last_PMTs.find(std::uint32_t{PID} << 16U | program_number);
    if (last == mapper.last_PMTs.end()) {
        return std::nullopt;
    }
    return last->second->PMT;
}

std::uint16_t bit(PID_role role)
{
    // Roles are combined with | in 16 bits, so one PID can be, say, both PCR and ES; this works
    // only while each enumerator is a bit of its own.
    return static_cast<std::uint16_t>(role);
}

} // namespace

std::string_view PID_role_name(PID_role role)
{
    switch (role) {
    case PID_role::PAT:
        return "PAT";
    case PID_role::CAT:
        return "CAT";
    case PID_role::NIT:
        return "NIT";
    case PID_role::PMT:
        return "PMT";
    case PID_role::PCR:
        return "PCR";
    case PID_role::ES:
        return "ES";
    case PID_role::ECM:
        return "ECM";
    case PID_role::EMM:
        return "EMM";
    case PID_role::SI:
        return "SI";
    case PID_role::null:
        return "null";
    }
    // Reached only by a value that is no single enumerator, such as two roles combined; the name
    // is then empty.
    return {};
}

namespace {

// The service of `service_id` in the SDT's `sections`, from the first service descriptor of the
// first service with that service_id; std::nullopt without one.
std::optional<mapped_service> service_of(const std::vector<const accepted_section*>& sections,
                                         std::uint16_t service_id)
{
    std::optional<mapped_service> found;
    bool service_seen = false;
    for (const accepted_section* section : sections) {
        for_each_service(section->bytes, [&](const service_entry& service) {
            // The return leaves only this callback, while the loops over services and sections run
            // on. The flag is what makes later entries with the same service_id count for nothing,
            // even if the first had no service descriptor.
            if (service_seen || service.service_id != service_id) {
                return;
            }
            service_seen = true;
            for_each_descriptor(service.descriptors, [&found](const descriptor& descriptor) {
                const std::optional<service_descriptor> names = read_service_descriptor(descriptor);
                if (names && !found) {
                    found = mapped_service{
                        .service_type = names->service_type,
                        .provider_name = dvb_text_to_utf8(names->service_provider_name),
                        .service_name = dvb_text_to_utf8(names->service_name),
                    };
                }
            });
        });
    }
    return found;
}

// The roles of the PMT PIDs of the programs no PAT lists, and of DVB's SI PIDs that had a packet.
void add_roles_beside_the_PAT(const stream_map& map, const stream_census& census,
                              std::array<std::uint16_t, PID_count>& roles)
{
    for (const mapped_program& program : map.unlisted_programs) {
        roles[program.program_map_PID] |= bit(PID_role::PMT);
    }
    // These PIDs get the role from packets alone, so one of them that is silent does not enter the
    // map by this loop.
    for (std::uint16_t PID = 0x0010; PID <= 0x001F; ++PID) {
        if (packets_of(census_of(census, PID)) > 0) {
            roles[PID] |= bit(PID_role::SI);
        }
    }
}

// The roles the tables of `map` give each PID, and those the census gives 0x0000, 0x0001 and
// 0x1FFF.
std::array<std::uint16_t, PID_count> roles_in(const stream_map& map, const stream_census& census)
{
    std::array<std::uint16_t, PID_count> roles{};
    const auto add_role = [&roles](std::uint16_t PID, PID_role role) { roles[PID] |= bit(role); };
    const auto add_CA_roles = [&add_role](const std::vector<CA_system>& systems, PID_role role) {
        for (const CA_system& system : systems) {
            // A CA_PID of 0x1FFF would mark the null packets as ECMs or EMMs.
            if (system.CA_PID != null_PID) {
                add_role(system.CA_PID, role);
            }
        }
    };
    if (map.PAT) {
        for (const program_association& program : map.PAT->programs) {
            // In a PAT, program_number 0 gives the network PID rather than a program's PMT PID.
            add_role(program.PID, program.program_number == 0 ? PID_role::NIT : PID_role::PMT);
        }
    }
    if (map.CAT) {
        add_CA_roles(map.CAT->CA, PID_role::EMM);
    }
    for (const mapped_program& program : map.programs) {
        // Such a program still has its PMT role from the PAT above, but nothing is known of its
        // PCR, streams or ECMs.
        if (!program.PMT) {
            continue;
        }
        // PCR_PID 0x1FFF says that the program has no PCR.
        if (program.PMT->PCR_PID != null_PID) {
            add_role(program.PMT->PCR_PID, PID_role::PCR);
        }
        add_CA_roles(program.PMT->CA, PID_role::ECM);
        for (const mapped_stream& stream : program.PMT->streams) {
            add_role(stream.elementary_PID, PID_role::ES);
            add_CA_roles(stream.CA, PID_role::ECM);
        }
    }
    // An unlisted program adds only its PMT PID: its PCR, stream and ECM PIDs get no role from it.
    add_roles_beside_the_PAT(map, census, roles);
    // Either sign is enough: packets on the PID, even if no PAT came of them, or a PAT in the map.
    if (packets_of(census_of(census, program_association_PID)) > 0 || map.PAT) {
        add_role(program_association_PID, PID_role::PAT);
    }
    if (packets_of(census_of(census, ca_section_PID)) > 0 || map.CAT) {
        add_role(ca_section_PID, PID_role::CAT);
    }
    if (packets_of(census_of(census, null_PID)) > 0) {
        add_role(null_PID, PID_role::null);
    }
    return roles;
}

// The programs of the PAT, but program_number 0, each with its PMT.
std::vector<mapped_program> programs_of(const stream_mapper& mapper,
                                        const std::optional<program_association_table>& PAT)
{
    std::vector<mapped_program> programs;
    if (PAT) {
        for (const program_association& program : PAT->programs) {
            if (program.program_number != 0) {
                // The PMT stays empty when none is kept for this PID and number; the program is
                // listed all the same.
                programs.push_back({program.program_number, program.PID,
                                    PMT_of(mapper, program.PID, program.program_number)});
            }
        }
    }
    return programs;
}

// The programs of the used PMTs that none of `listed` is, by PID and then program_number.
std::vector<mapped_program> unlisted_programs_of(const stream_mapper& mapper,
                                                 const std::vector<mapped_program>& listed)
{
    std::vector<mapped_program> programs;
    for (const auto& [program, section] : mapper.last_PMTs) {
        // Undoes the key that PMT_of builds: 0x01000001 gives PID 0x0100 and program_number 1.
        const auto PID = static_cast<std::uint16_t>(program >> 16U);
        const auto program_number = static_cast<std::uint16_t>(program & 0xFFFFU);
        // Both must match, so a PMT on a PID other than the one the PAT gives its program is
        // unlisted. Without a PAT, `listed` is empty and each used PMT ends up here.
        if (std::none_of(listed.begin(), listed.end(), [&](const mapped_program& known) {
                return known.program_map_PID == PID && known.program_number == program_number;
            })) {
            programs.push_back({program_number, PID, section->PMT});
        }
    }
    return programs;
}

// Each program's service, from the SDT.
void name_services(const stream_mapper& mapper, stream_map& map)
{
    // Looked up once for all programs; the pointers lead to sections the mapper owns.
    const std::vector<const accepted_section*> services =
        table_sections(mapper.accepted, service_description_PID, service_description_table_id);
    for (std::vector<mapped_program>* programs : {&map.programs, &map.unlisted_programs}) {
        for (mapped_program& program : *programs) {
            program.service = service_of(services, program.program_number);
        }
    }
}

// What the mapper read of `PID`, with its `roles`, and the figures made of it with `clock`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a PID, then its roles' bits
mapped_PID mapped_PID_from(const stream_mapper& mapper, const stream_map& map, std::uint16_t PID,
                           std::uint16_t roles)
{
    mapped_PID mapped;
    mapped.PID = PID;
    mapped.roles = roles;
    mapped.census = census_of(mapper.census, PID);
    // A PID known only from a table may have no record; its clock then keeps its default.
    if (const PID_record* record = record_of(mapper.census, PID)) {
        mapped.clock = record->clock;
    }
    // Slots count from 1, with 0 for none, so slot 5 reads index 4. PIDs_in_time can be shorter
    // than the census's records: with 4 entries, slot 5 is left out.
    if (const std::uint16_t slot = mapper.census.slot_of[PID];
        slot != 0 && slot <= mapper.PIDs_in_time.size()) {
        mapped.parity_changes = mapper.PIDs_in_time[slot - 1U].parity_changes;
        mapped.PTS_starts = mapper.PIDs_in_time[slot - 1U].PTS_starts;
    }
    // Also counted from 1: 0 means that no gatherer takes this PID's sections.
    if (const std::uint16_t index = mapper.gatherer_of[PID]; index != 0) {
        const gathered_times& times = mapper.times[index - 1U];
        mapped.sections = times.sections;
        mapped.ECM_changes = times.ECMs.changes;
        // Set only after a section was counted, so that an initial time is not taken for a
        // measured one.
        if (times.sections.count > 0) {
            mapped.last_section_time = times.last_section_time;
        }
    }
    // The PID's share of the packets scales the rate of the whole input, so a PID in the tables
    // without packets gets 0, and an input without a clock gives no rate.
    if (map.clock) {
        mapped.bitrate =
            bitrate_of(*map.clock, unit_size(map.format), packets_of(mapped.census), map.packets);
    }
    mapped.PCR_interval = PCR_interval_of(mapped.clock);
    mapped.section_interval = interval_of(mapped.sections);
    mapped.crypto_period = interval_of(mapped.parity_changes);
    mapped.PTS_interval = interval_of(mapped.PTS_starts);
    return mapped;
}

// Every PID that had a packet or has a role in `map`, ascending.
std::vector<mapped_PID> PIDs_of(const stream_mapper& mapper, const stream_map& map)
{
    const std::array<std::uint16_t, PID_count> roles = roles_in(map, mapper.census);
    std::vector<mapped_PID> PIDs;
    // Ascending order is a rule here: mapped_PID_of searches the result by halves.
    for (std::size_t at = 0; at < PID_count; ++at) {
        const auto PID = static_cast<std::uint16_t>(at);
        // A PID with a role but no packets is kept too, such as a PMT PID the PAT names but the
        // input never carries.
        if (roles[PID] != 0 || packets_of(census_of(mapper.census, PID)) > 0) {
            PIDs.push_back(mapped_PID_from(mapper, map, PID, roles[PID]));
        }
    }
    return PIDs;
}

} // namespace

// Builds the map from the mapper, which it only reads. The initializer sets what needs no other
// part of the map; the steps after it fill the rest, each from fields set before.
stream_map make_stream_map(const stream_mapper& mapper)
{
    const PID_clock* longest = longest_clock(mapper.census);
    // A span of 0 ticks gives no clock, since bitrate_of divides by the ticks.
    const std::optional<stream_clock> clock =
        longest == nullptr || longest->PCR_span == 0
            ? std::nullopt
            : std::optional{stream_clock{.bytes = longest->span_bytes, .ticks = longest->PCR_span}};
    // CAT_section_accepted looks only at the PID of the kept sections, so it can be true whether
    // or not CAT has a value.
    stream_map map{
        .format = mapper.framer.format,
        .bytes = mapper.framer.offset,
        .skipped = skipped_bytes(mapper.framer),
        .packets = mapper.framer.packets,
        .duration = stream_duration(mapper.census),
        .clock = clock,
        .bitrate = std::nullopt,
        .time_base_PID = mapper.base.PID,
        .PAT = PAT_in_force(mapper.accepted),
        .CAT = CAT_in_force(mapper.accepted),
        .SDT = SDT_in_force(mapper.accepted),
        .programs = {},
        .unlisted_programs = {},
        .PIDs = {},
        .CAT_section_accepted = std::any_of(
            mapper.accepted.begin(), mapper.accepted.end(),
            [](const auto& accepted) { return fields_of(accepted.first).PID == ca_section_PID; }),
        .first_scrambled = mapper.census.first_scrambled,
        .facts = mapper.facts,
    };
    // The packet count is also a divisor, so it must not be 0. Passed as both share and total it
    // cancels out, which leaves the rate of the whole input.
    if (clock && map.packets > 0) {
        map.bitrate = bitrate_of(*clock, unit_size(map.format), map.packets, map.packets);
    }
    // The order matters: the unlisted programs are those missing from map.programs, naming fills
    // in both lists, and PIDs_of takes its roles from both and its rates from the clock, format
    // and packets already set.
    map.programs = programs_of(mapper, map.PAT);
    map.unlisted_programs = unlisted_programs_of(mapper, map.programs);
    name_services(mapper, map);
    map.PIDs = PIDs_of(mapper, map);
    return map;
}

const mapped_PID* mapped_PID_of(const stream_map& map, std::uint16_t PID)
{
    // Needs map.PIDs ascending by PID, as PIDs_of leaves it; a caller that reorders the list
    // breaks the search.
    const auto at = std::lower_bound(
        map.PIDs.begin(), map.PIDs.end(), PID,
        [](const mapped_PID& mapped, std::uint16_t wanted) { return mapped.PID < wanted; });
    // The search stops at the first PID not below the wanted one: with 0x0100 and 0x0102 listed,
    // 0x0101 lands on 0x0102, and the comparison turns that into null. The pointer leads into the
    // map and lasts only as long as its list is unchanged.
    return at != map.PIDs.end() && at->PID == PID ? &*at : nullptr;
}

} // namespace conditional_access
