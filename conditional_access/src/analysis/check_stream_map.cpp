// The checks of what a whole input's map shows.
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/watched_conditions.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace conditional_access {

namespace {

bool lasted(const stream_map& map, std::uint64_t window)
{
    return map.duration && *map.duration >= window;
}

// The duration in milliseconds, as the reasons give it.
std::uint32_t milliseconds_of(const stream_map& map)
{
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(map.duration.value_or(0) / 27'000, UINT32_MAX));
}

// PAT_missing, PMT_missing and scrambled_without_CAT.
void check_tables(const stream_map& map, std::vector<fault>& faults)
{
    if (!lasted(map, PAT_window)) {
        return;
    }
    if (map.packets > 0 && !map.PAT) {
        faults.push_back(
            {fault_kind::PAT_missing, map.bytes, program_association_PID, 0, milliseconds_of(map)});
    }
    for (const mapped_program& program : map.programs) {
        if (!program.PMT) {
            faults.push_back({fault_kind::PMT_missing, map.bytes, program.program_map_PID,
                              program.program_number, milliseconds_of(map)});
        }
    }
    if (map.first_scrambled.offset != no_offset && !map.CAT_section_accepted &&
        !map.facts.scrambled_without_CAT) {
        faults.push_back({fault_kind::scrambled_without_CAT, map.first_scrambled.offset,
                          map.first_scrambled.PID, map.first_scrambled.transport_scrambling_control,
                          milliseconds_of(map)});
    }
}

// What is wrong with the CA_PID of `system`, a CA descriptor of the CAT or else of a PMT:
// reserved for PSI and SI, or carrying no packet over the window of its kind.
std::optional<fault> CA_PID_fault(const stream_map& map, const CA_system& system, bool in_CAT)
{
    if (system.CA_PID <= 0x001F) {
        return fault{fault_kind::CA_PID_reserved, map.bytes, system.CA_PID, system.CA_system_ID};
    }
    const std::set<std::uint16_t>& reported =
        in_CAT ? map.facts.EMM_PIDs_without_packets : map.facts.ECM_PIDs_without_packets;
    if (system.CA_PID == null_PID || packets_on(map, system.CA_PID) > 0 ||
        !lasted(map, in_CAT ? EMM_window : ECM_window) || reported.contains(system.CA_PID)) {
        return std::nullopt;
    }
    return fault{in_CAT ? fault_kind::EMM_PID_without_packets : fault_kind::ECM_PID_without_packets,
                 map.bytes, system.CA_PID, system.CA_system_ID, milliseconds_of(map)};
}

// CA_PID_fault for each CA descriptor, the CAT's first, then each program's at program level and
// on its streams; each CA_PID once for each kind.
void check_CA_PIDs(const stream_map& map, std::vector<fault>& faults)
{
    std::set<std::pair<fault_kind, std::uint16_t>> reported;
    const auto check = [&](const std::vector<CA_system>& systems, bool in_CAT) {
        for (const CA_system& system : systems) {
            const std::optional<fault> found = CA_PID_fault(map, system, in_CAT);
            if (found && reported.insert({found->kind, found->PID}).second) {
                faults.push_back(*found);
            }
        }
    };
    if (map.CAT) {
        check(map.CAT->CA, true);
    }
    for (const mapped_program& program : map.programs) {
        if (program.PMT) {
            check(program.PMT->CA, false);
            for (const mapped_stream& stream : program.PMT->streams) {
                check(stream.CA, false);
            }
        }
    }
}

// scrambled_without_CA_descriptor, once a PID, and reserved_scrambling_control.
void check_scrambling(const stream_map& map, std::vector<fault>& faults)
{
    std::set<std::uint16_t> reported;
    for (const mapped_program& program : map.programs) {
        if (!program.PMT || !program.PMT->CA.empty()) {
            continue;
        }
        for (const mapped_stream& stream : program.PMT->streams) {
            const mapped_PID* mapped = mapped_PID_of(map, stream.elementary_PID);
            if (stream.CA.empty() && mapped != nullptr &&
                mapped->census.first_scrambled != no_offset &&
                reported.insert(stream.elementary_PID).second) {
                faults.push_back({fault_kind::scrambled_without_CA_descriptor,
                                  mapped->census.first_scrambled, stream.elementary_PID,
                                  program.program_number, 0});
            }
        }
    }
    for (const mapped_PID& mapped : map.PIDs) {
        if (mapped.census.first_reserved != no_offset) {
            faults.push_back({fault_kind::reserved_scrambling_control, mapped.census.first_reserved,
                              mapped.PID, 0b01, 0});
        }
    }
}

} // namespace

std::vector<fault> check_stream_map(const stream_map& map)
{
    std::vector<fault> faults;
    check_tables(map, faults);
    check_CA_PIDs(map, faults);
    check_scrambling(map, faults);
    return faults;
}

} // namespace conditional_access
