// The map made of the accepted sections and the census, its checks, and its printing.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/json.hpp>
#include <conditional_access/json_lines.hpp>
#include <conditional_access/program_map_section.hpp>
#include <conditional_access/stream_map.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace conditional_access {

namespace {

// The fields of a section_key.
struct key_fields {
    std::uint16_t PID;
    std::uint8_t table_id;
    std::uint16_t bytes_3_and_4;
    std::uint8_t section_number;
    std::uint8_t current_next_indicator;
};

constexpr key_fields fields_of(section_key key)
{
    return {
        .PID = static_cast<std::uint16_t>(key >> 40U & 0x1FFFU),
        .table_id = static_cast<std::uint8_t>(key >> 32U & 0xFFU),
        .bytes_3_and_4 = static_cast<std::uint16_t>(key >> 16U & 0xFFFFU),
        .section_number = static_cast<std::uint8_t>(key >> 8U & 0xFFU),
        .current_next_indicator = static_cast<std::uint8_t>(key & 0x01U),
    };
}

// The used sections: accepted with current_next_indicator 1.
bool is_used(const key_fields& fields, std::uint16_t PID, std::uint8_t table_id)
{
    return fields.PID == PID && fields.table_id == table_id && fields.current_next_indicator == 1;
}

std::uint8_t version_number_of(const accepted_section& section)
{
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    return static_cast<std::uint8_t>(section.bytes[5] >> 1U & 0x1FU);
}

// The sections a table of `table_id` on `PID` is made of, in section_number order: for each
// section_number up to the last_section_number of the last used section, the last used one with
// that section's version_number. Empty when no section was used.
std::vector<const accepted_section*> table_sections(const stream_mapper& mapper, std::uint16_t PID,
                                                    std::uint8_t table_id)
{
    const accepted_section* last = nullptr;
    for (const auto& [key, section] : mapper.accepted) {
        if (is_used(fields_of(key), PID, table_id) &&
            (last == nullptr || section.order > last->order)) {
            last = &section;
        }
    }
    if (last == nullptr) {
        return {};
    }
    const std::uint8_t version_number = version_number_of(*last);
    const std::uint8_t last_section_number = last->bytes[7];
    std::array<const accepted_section*, 256> by_number{};
    for (const auto& [key, section] : mapper.accepted) {
        const key_fields fields = fields_of(key);
        const accepted_section*& kept = by_number[fields.section_number];
        if (is_used(fields, PID, table_id) && version_number_of(section) == version_number &&
            fields.section_number <= last_section_number &&
            (kept == nullptr || section.order > kept->order)) {
            kept = &section;
        }
    }
    std::vector<const accepted_section*> sections;
    for (const accepted_section* section : by_number) {
        if (section != nullptr) {
            sections.push_back(section);
        }
    }
    return sections;
}

// The CA descriptors of a descriptor loop, in order, up to one that runs past its end.
std::vector<CA_system> CA_systems_in(std::span<const std::uint8_t> loop)
{
    std::vector<CA_system> systems;
    for_each_descriptor(loop, [&systems](const descriptor& descriptor) {
        if (const std::optional<CA_descriptor> found = read_ca_descriptor(descriptor)) {
            const std::span<const std::uint8_t> private_data =
                descriptor.descriptor_bytes.subspan(4);
            systems.push_back(
                {found->Ca_system_id, found->CA_PID,
                 std::vector<std::uint8_t>(private_data.begin(), private_data.end())});
        }
    });
    return systems;
}

// The PMT of `program_number` on `PID`: the last used section with both.
std::optional<program_map_table> PMT_of(const stream_mapper& mapper, std::uint16_t PID,
                                        std::uint16_t program_number)
{
    const section_key first = section_key{PID} << 40U | section_key{program_map_table_id} << 32U |
                              section_key{program_number} << 16U;
    const accepted_section* last = nullptr;
    for (auto at = mapper.accepted.lower_bound(first);
         at != mapper.accepted.end() && at->first < first + (section_key{1} << 16U); ++at) {
        if (fields_of(at->first).current_next_indicator == 1 &&
            (last == nullptr || at->second.order > last->order)) {
            last = &at->second;
        }
    }
    if (last == nullptr) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = last->bytes;
    const std::optional<program_map_section> section = read_program_map_section(bytes);
    program_map_table table{
        .version_number = section->version_number,
        .PCR_PID = section->PCR_PID,
        .CA = CA_systems_in(program_info(bytes)),
        .streams = {},
    };
    for_each_elementary_stream(bytes, [&table](const elementary_stream& stream) {
        table.streams.push_back(
            {stream.stream_type, stream.elementary_PID, CA_systems_in(stream.ES_info)});
    });
    return table;
}

std::uint16_t bit(PID_role role)
{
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
    case PID_role::null:
        return "null";
    }
    return {};
}

namespace {

std::optional<program_association_table> PAT_of(const stream_mapper& mapper)
{
    const std::vector<const accepted_section*> sections =
        table_sections(mapper, program_association_PID, program_association_table_id);
    if (sections.empty()) {
        return std::nullopt;
    }
    // The last used section gives the table's transport_stream_id and version_number.
    const accepted_section* last = *std::max_element(
        sections.begin(), sections.end(),
        [](const accepted_section* a, const accepted_section* b) { return a->order < b->order; });
    program_association_table table{
        .transport_stream_id = big_endian_16(std::span{last->bytes}.subspan<3, 2>()),
        .version_number = version_number_of(*last),
        .programs = {},
    };
    for (const accepted_section* section : sections) {
        for_each_program(section->bytes, [&table](const program_association& program) {
            table.programs.push_back(program);
        });
    }
    return table;
}

std::optional<conditional_access_table> CAT_of(const stream_mapper& mapper)
{
    const std::vector<const accepted_section*> sections =
        table_sections(mapper, ca_section_PID, ca_section_table_id);
    if (sections.empty()) {
        return std::nullopt;
    }
    // Every section kept has the version_number of the last one.
    conditional_access_table table{.version_number = version_number_of(*sections.front()),
                                   .CA = {}};
    for (const accepted_section* section : sections) {
        const std::vector<CA_system> systems = CA_systems_in(descriptor_area(section->bytes));
        table.CA.insert(table.CA.end(), systems.begin(), systems.end());
    }
    return table;
}

// The roles the tables of `map` give each PID, and those the census gives 0x0000, 0x0001 and
// 0x1FFF.
std::array<std::uint16_t, PID_count> roles_in(const stream_map& map,
                                              const std::array<PID_census, PID_count>& census)
{
    std::array<std::uint16_t, PID_count> roles{};
    const auto add_role = [&roles](std::uint16_t PID, PID_role role) { roles[PID] |= bit(role); };
    const auto add_CA_roles = [&add_role](const std::vector<CA_system>& systems, PID_role role) {
        for (const CA_system& system : systems) {
            if (system.CA_PID != null_PID) {
                add_role(system.CA_PID, role);
            }
        }
    };
    if (map.PAT) {
        for (const program_association& program : map.PAT->programs) {
            add_role(program.PID, program.program_number == 0 ? PID_role::NIT : PID_role::PMT);
        }
    }
    if (map.CAT) {
        add_CA_roles(map.CAT->CA, PID_role::EMM);
    }
    for (const mapped_program& program : map.programs) {
        if (!program.PMT) {
            continue;
        }
        if (program.PMT->PCR_PID != null_PID) {
            add_role(program.PMT->PCR_PID, PID_role::PCR);
        }
        add_CA_roles(program.PMT->CA, PID_role::ECM);
        for (const mapped_stream& stream : program.PMT->streams) {
            add_role(stream.elementary_PID, PID_role::ES);
            add_CA_roles(stream.CA, PID_role::ECM);
        }
    }
    if (packets_of(census[program_association_PID]) > 0 || map.PAT) {
        add_role(program_association_PID, PID_role::PAT);
    }
    if (packets_of(census[ca_section_PID]) > 0 || map.CAT) {
        add_role(ca_section_PID, PID_role::CAT);
    }
    if (packets_of(census[null_PID]) > 0) {
        add_role(null_PID, PID_role::null);
    }
    return roles;
}

} // namespace

stream_map make_stream_map(const stream_mapper& mapper)
{
    stream_map map{
        .format = mapper.framer.format,
        .bytes = mapper.framer.offset,
        .packets = mapper.framer.packets,
        .duration = stream_duration(mapper.census),
        .PAT = PAT_of(mapper),
        .CAT = CAT_of(mapper),
        .programs = {},
        .PIDs = {},
        .CAT_section_accepted = std::any_of(
            mapper.accepted.begin(), mapper.accepted.end(),
            [](const auto& accepted) { return fields_of(accepted.first).PID == ca_section_PID; }),
        .first_scrambled = mapper.census.first_scrambled,
    };
    if (map.PAT) {
        for (const program_association& program : map.PAT->programs) {
            if (program.program_number != 0) {
                map.programs.push_back({program.program_number, program.PID,
                                        PMT_of(mapper, program.PID, program.program_number)});
            }
        }
    }
    const std::array<PID_census, PID_count>& census = mapper.census.PIDs;
    const std::array<std::uint16_t, PID_count> roles = roles_in(map, census);
    for (std::size_t PID = 0; PID < PID_count; ++PID) {
        if (packets_of(census[PID]) > 0 || roles[PID] != 0) {
            map.PIDs.push_back({static_cast<std::uint16_t>(PID), roles[PID], census[PID]});
        }
    }
    return map;
}

namespace {

const PID_census* census_in(const stream_map& map, std::uint16_t PID)
{
    const auto at = std::lower_bound(
        map.PIDs.begin(), map.PIDs.end(), PID,
        [](const mapped_PID& mapped, std::uint16_t wanted) { return mapped.PID < wanted; });
    return at != map.PIDs.end() && at->PID == PID ? &at->census : nullptr;
}

std::uint64_t packets_on(const stream_map& map, std::uint16_t PID)
{
    const PID_census* census = census_in(map, PID);
    return census == nullptr ? 0 : packets_of(*census);
}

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
    if (map.first_scrambled.offset != no_offset && !map.CAT_section_accepted) {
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
    if (system.CA_PID == null_PID || packets_on(map, system.CA_PID) > 0 ||
        !lasted(map, in_CAT ? EMM_window : ECM_window)) {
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
            const PID_census* census = census_in(map, stream.elementary_PID);
            if (stream.CA.empty() && census != nullptr && census->first_scrambled != no_offset &&
                reported.insert(stream.elementary_PID).second) {
                faults.push_back({fault_kind::scrambled_without_CA_descriptor,
                                  census->first_scrambled, stream.elementary_PID,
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

namespace {

constexpr std::array<PID_role, 9> all_roles{
    PID_role::PAT, PID_role::CAT, PID_role::NIT, PID_role::PMT,  PID_role::PCR,
    PID_role::ES,  PID_role::ECM, PID_role::EMM, PID_role::null,
};

// "12.345 s", or "unknown".
void print_duration(const std::optional<std::uint64_t>& duration, std::FILE* out)
{
    if (!duration) {
        std::fputs("unknown", out);
        return;
    }
    const std::uint64_t milliseconds = *duration / 27'000;
    std::fprintf(out, "%llu.%03llu s", static_cast<unsigned long long>(milliseconds / 1000),
                 static_cast<unsigned long long>(milliseconds % 1000));
}

void print_hex_bytes(std::span<const std::uint8_t> bytes, std::FILE* out)
{
    for (const std::uint8_t byte : bytes) {
        std::fprintf(out, "%02x", unsigned{byte});
    }
}

// "  ECM PID 0x0500, CA_system_ID 0x4a30, LEVEL, private_data 01ff: 60 packets"
void print_CA_line(const stream_map& map, const char* kind, const CA_system& system,
                   const char* level, std::FILE* out)
{
    std::fprintf(out, "  %s PID 0x%04x, CA_system_ID 0x%04x%s", kind, unsigned{system.CA_PID},
                 unsigned{system.CA_system_ID}, level);
    if (!system.private_data.empty()) {
        std::fputs(", private_data ", out);
        print_hex_bytes(system.private_data, out);
    }
    std::fprintf(out, ": %llu packets\n",
                 static_cast<unsigned long long>(packets_on(map, system.CA_PID)));
}

// Prints the names of `roles` in their order, each between `quote`s and `between` one and the
// next: PAT CAT, or "PAT","CAT". False, printing nothing, when there are none.
bool print_roles(std::uint16_t roles, const char* between, const char* quote, std::FILE* out)
{
    bool first = true;
    for (const PID_role role : all_roles) {
        if ((roles & bit(role)) != 0) {
            const std::string_view name = PID_role_name(role);
            std::fprintf(out, "%s%s%.*s%s", first ? "" : between, quote,
                         static_cast<int>(name.size()), name.data(), quote);
            first = false;
        }
    }
    return !first;
}

// A PID's counts in the order the map prints them: packets, transport_errors, clear, reserved,
// even, odd.
std::array<unsigned long long, 6> counts_of(const PID_census& census)
{
    return {packets_of(census),           census.transport_errors,
            census.scrambling_control[0], census.scrambling_control[1],
            census.scrambling_control[2], census.scrambling_control[3]};
}

void print_CA_json(const std::vector<CA_system>& systems, std::FILE* out)
{
    std::fputc('[', out);
    bool first = true;
    for (const CA_system& system : systems) {
        std::fprintf(out, R"(%s{"CA_system_ID":%u,"CA_PID":%u,"private_data":)", first ? "" : ",",
                     unsigned{system.CA_system_ID}, unsigned{system.CA_PID});
        print_json_hex(system.private_data, out);
        std::fputc('}', out);
        first = false;
    }
    std::fputc(']', out);
}

void print_stream_and_tables(const stream_map& map, std::FILE* out)
{
    std::fprintf(out, "stream: %zu-byte packets, %llu bytes, %llu packets, duration ",
                 unit_size(map.format), static_cast<unsigned long long>(map.bytes),
                 static_cast<unsigned long long>(map.packets));
    print_duration(map.duration, out);
    std::fputc('\n', out);
    if (map.PAT) {
        std::fprintf(out, "PAT: transport_stream_id 0x%04x, version_number %u",
                     unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
        for (const program_association& program : map.PAT->programs) {
            if (program.program_number == 0) {
                std::fprintf(out, ", network_PID 0x%04x", unsigned{program.PID});
            }
        }
        std::fprintf(out, ", %zu programs\n", map.programs.size());
    } else {
        std::fputs("PAT: none\n", out);
    }
    if (map.CAT) {
        std::fprintf(out, "CAT: version_number %u\n", unsigned{map.CAT->version_number});
        for (const CA_system& system : map.CAT->CA) {
            print_CA_line(map, "EMM", system, "", out);
        }
    } else {
        std::fputs("CAT: none\n", out);
    }
}

// "  stream 0x0101, stream_type 0x1b: 51 packets, 0 clear, 30 even, 21 odd; CA systems 0x4a30"
void print_stream_line(const stream_map& map, const program_map_table& PMT,
                       const mapped_stream& stream, std::FILE* out)
{
    const PID_census* census = census_in(map, stream.elementary_PID);
    const PID_census none{};
    const PID_census& counts = census == nullptr ? none : *census;
    std::fprintf(out,
                 "  stream 0x%04x, stream_type 0x%02x: %llu packets, %llu clear, %llu even, %llu "
                 "odd; CA systems",
                 unsigned{stream.elementary_PID}, unsigned{stream.stream_type},
                 static_cast<unsigned long long>(packets_of(counts)),
                 static_cast<unsigned long long>(counts.scrambling_control[0]),
                 static_cast<unsigned long long>(counts.scrambling_control[2]),
                 static_cast<unsigned long long>(counts.scrambling_control[3]));
    if (PMT.CA.empty() && stream.CA.empty()) {
        std::fputs(" none", out);
    }
    for (const std::vector<CA_system>* systems : {&PMT.CA, &stream.CA}) {
        for (const CA_system& system : *systems) {
            std::fprintf(out, " 0x%04x", unsigned{system.CA_system_ID});
        }
    }
    std::fputc('\n', out);
}

// The program's line, its ECM lines (program level, then each stream's), its stream lines.
void print_program(const stream_map& map, const mapped_program& program, std::FILE* out)
{
    std::fprintf(out, "program 0x%04x: PMT PID 0x%04x", unsigned{program.program_number},
                 unsigned{program.program_map_PID});
    if (!program.PMT) {
        std::fputs(", no PMT\n", out);
        return;
    }
    const program_map_table& PMT = *program.PMT;
    std::fprintf(out, ", version_number %u, PCR_PID 0x%04x\n", unsigned{PMT.version_number},
                 unsigned{PMT.PCR_PID});
    for (const CA_system& system : PMT.CA) {
        print_CA_line(map, "ECM", system, ", program level", out);
    }
    for (const mapped_stream& stream : PMT.streams) {
        std::array<char, 32> level{};
        std::snprintf(level.data(), level.size(), ", stream 0x%04x",
                      unsigned{stream.elementary_PID});
        for (const CA_system& system : stream.CA) {
            print_CA_line(map, "ECM", system, level.data(), out);
        }
    }
    for (const mapped_stream& stream : PMT.streams) {
        print_stream_line(map, PMT, stream, out);
    }
}

void print_PID_table(const stream_map& map, std::FILE* out)
{
    std::fputs("PID     packets  transport_errors    clear  reserved     even      odd  roles\n",
               out);
    for (const mapped_PID& mapped : map.PIDs) {
        const std::array<unsigned long long, 6> counts = counts_of(mapped.census);
        std::fprintf(out, "0x%04x %8llu %17llu %8llu %9llu %8llu %8llu  ", unsigned{mapped.PID},
                     counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
        if (!print_roles(mapped.roles, " ", "", out)) {
            std::fputc('-', out);
        }
        std::fputc('\n', out);
    }
}

void print_PAT_json(const stream_map& map, std::FILE* out)
{
    if (!map.PAT) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, R"({"transport_stream_id":%u,"version_number":%u,"programs":[)",
                 unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
    bool first = true;
    for (const program_association& program : map.PAT->programs) {
        std::fprintf(out, R"(%s{"program_number":%u,"PID":%u})", first ? "" : ",",
                     unsigned{program.program_number}, unsigned{program.PID});
        first = false;
    }
    std::fputs("]}", out);
}

void print_program_json(const mapped_program& program, bool first, std::FILE* out)
{
    std::fprintf(out, R"(%s{"program_number":%u,"program_map_PID":%u,"PMT":)", first ? "" : ",",
                 unsigned{program.program_number}, unsigned{program.program_map_PID});
    if (!program.PMT) {
        std::fputs("null}", out);
        return;
    }
    std::fprintf(out, R"({"version_number":%u,"PCR_PID":%u,"CA":)",
                 unsigned{program.PMT->version_number}, unsigned{program.PMT->PCR_PID});
    print_CA_json(program.PMT->CA, out);
    std::fputs(R"(,"streams":[)", out);
    for (const mapped_stream& stream : program.PMT->streams) {
        std::fprintf(out, R"(%s{"stream_type":%u,"elementary_PID":%u,"CA":)",
                     &stream == program.PMT->streams.data() ? "" : ",",
                     unsigned{stream.stream_type}, unsigned{stream.elementary_PID});
        print_CA_json(stream.CA, out);
        std::fputc('}', out);
    }
    std::fputs("]}}", out);
}

void print_PID_json(const mapped_PID& mapped, bool first, std::FILE* out)
{
    std::fprintf(out, R"(%s{"PID":%u,"roles":[)", first ? "" : ",", unsigned{mapped.PID});
    print_roles(mapped.roles, ",", "\"", out);
    const std::array<unsigned long long, 6> counts = counts_of(mapped.census);
    std::fprintf(out,
                 R"(],"packets":%llu,"transport_errors":%llu,"clear":%llu,"reserved":%llu,)"
                 R"("even":%llu,"odd":%llu})",
                 counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
}

} // namespace

void print_stream_map(const stream_map& map, std::FILE* out)
{
    print_stream_and_tables(map, out);
    for (const mapped_program& program : map.programs) {
        print_program(map, program, out);
    }
    std::fputs("PIDs nothing refers to:", out);
    bool none = true;
    for (const mapped_PID& mapped : map.PIDs) {
        if (mapped.roles == 0) {
            std::fprintf(out, " 0x%04x", unsigned{mapped.PID});
            none = false;
        }
    }
    std::fputs(none ? " none\n" : "\n", out);
    print_PID_table(map, out);
}

void print_stream_map_json_start(std::string_view file, const stream_map& map, std::FILE* out)
{
    std::fputs(R"({"type":"map","file":)", out);
    print_json_string(file, out);
    std::fprintf(out, R"(,"packet_size":%zu,"bytes":%llu,"packets":%llu,"duration":)",
                 unit_size(map.format), static_cast<unsigned long long>(map.bytes),
                 static_cast<unsigned long long>(map.packets));
    if (map.duration) {
        std::fprintf(out, "%llu", static_cast<unsigned long long>(*map.duration));
    } else {
        std::fputs("null", out);
    }
    std::fputs(R"(,"PAT":)", out);
    print_PAT_json(map, out);
    std::fputs(R"(,"CAT":)", out);
    if (map.CAT) {
        std::fprintf(out, R"({"version_number":%u,"CA":)", unsigned{map.CAT->version_number});
        print_CA_json(map.CAT->CA, out);
        std::fputc('}', out);
    } else {
        std::fputs("null", out);
    }
    std::fputs(R"(,"programs":[)", out);
    for (const mapped_program& program : map.programs) {
        print_program_json(program, &program == map.programs.data(), out);
    }
    std::fputs(R"(],"PIDs":[)", out);
    for (const mapped_PID& mapped : map.PIDs) {
        print_PID_json(mapped, &mapped == map.PIDs.data(), out);
    }
    std::fputs(R"(],"faults":[)", out);
}

void print_stream_map_json_fault(const fault& fault, bool first, std::FILE* out)
{
    std::fputs(first ? "{" : ",{", out);
    print_fault_members_json(fault, out);
    std::fputc('}', out);
}

void print_stream_map_json_end(std::FILE* out)
{
    std::fputs("]}\n", out);
}

} // namespace conditional_access
