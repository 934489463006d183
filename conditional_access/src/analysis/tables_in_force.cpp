// The tables made of the accepted sections.
#include <conditional_access/ca_section.hpp>
#include <conditional_access/program_association_section.hpp>
#include <conditional_access/psi_section.hpp>
#include <conditional_access/service_description_section.hpp>
#include <conditional_access/stream_kind.hpp>
#include <conditional_access/tables_in_force.hpp>

#include <algorithm>
#include <array>

namespace conditional_access {

namespace {

// The used sections: accepted with current_next_indicator 1.
bool is_used(const key_fields& fields, std::uint16_t PID, std::uint8_t table_id)
{
    return fields.PID == PID && fields.table_id == table_id && fields.current_next_indicator == 1;
}

// The shift binds before the mask, so bit 0 drops out first and the mask then clears the two
// reserved bits: 0xC3 becomes 0x61, then version 1.
std::uint8_t version_number_of(const accepted_section& section)
{
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    return static_cast<std::uint8_t>(section.bytes[5] >> 1U & 0x1FU);
}

// The last used of `sections`, which give a table its identifiers.
const accepted_section* last_of(const std::vector<const accepted_section*>& sections)
{
    // The result of max_element is dereferenced at once, so `sections` must not be empty; callers
    // return before this when it is.
    return *std::max_element(
        sections.begin(), sections.end(),
        [](const accepted_section* a, const accepted_section* b) { return a->order < b->order; });
}

} // namespace

// Works in two passes: the first finds the newest used section, whose version and
// last_section_number define the table, and the second keeps the newest section of that version
// for each section_number. A section_number not yet accepted is simply absent from the result. The
// pointers refer to entries of `accepted` and are good only while those stay in place.
std::vector<const accepted_section*> table_sections(const accepted_sections& accepted,
                                                    std::uint16_t PID, std::uint8_t table_id)
{
    const accepted_section* last = nullptr;
    for (const auto& [key, section] : accepted) {
        if (is_used(fields_of(key), PID, table_id) &&
            (last == nullptr || section.order > last->order)) {
            last = &section;
        }
    }
    if (last == nullptr) {
        return {};
    }
    // The newest section by `order` decides the version, not the highest number, so a table that
    // goes from version 31 to 0 is followed correctly.
    const std::uint8_t version_number = version_number_of(*last);
    const std::uint8_t last_section_number = last->bytes[7];
    std::array<const accepted_section*, 256> by_number{};
    for (const auto& [key, section] : accepted) {
        const key_fields fields = fields_of(key);
        // A reference to the slot, so that the assignment below fills the array itself.
        const accepted_section*& kept = by_number[fields.section_number];
        // Of two sections with the same number and version the later one wins: with orders 4 and 9
        // the slot ends up with 9, whichever is met first.
        if (is_used(fields, PID, table_id) && version_number_of(section) == version_number &&
            fields.section_number <= last_section_number &&
            (kept == nullptr || section.order > kept->order)) {
            kept = &section;
        }
    }
    std::vector<const accepted_section*> sections;
    // Walking the slots gives ascending section_number, whatever order `accepted` is iterated in.
    for (const accepted_section* section : by_number) {
        if (section != nullptr) {
            sections.push_back(section);
        }
    }
    return sections;
}

// The identifiers come from the newest section, while the programs of all the kept sections are
// joined in section_number order.
std::optional<program_association_table> PAT_in_force(const accepted_sections& accepted)
{
    const std::vector<const accepted_section*> sections =
        table_sections(accepted, program_association_PID, program_association_table_id);
    if (sections.empty()) {
        return std::nullopt;
    }
    const accepted_section* last = last_of(sections);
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

std::optional<conditional_access_table> CAT_in_force(const accepted_sections& accepted)
{
    const std::vector<const accepted_section*> sections =
        table_sections(accepted, ca_section_PID, ca_section_table_id);
    if (sections.empty()) {
        return std::nullopt;
    }
    // Every section kept has the version_number of the last one.
    conditional_access_table table{.version_number = version_number_of(*sections.front()),
                                   .CA = {}};
    for (const accepted_section* section : sections) {
        const std::vector<CA_system> systems = read_CA_systems(descriptor_area(section->bytes));
        // Entries are appended as read, so a system listed in two sections appears twice.
        table.CA.insert(table.CA.end(), systems.begin(), systems.end());
    }
    return table;
}

// Reads only the newest of the kept sections, since the result holds identifiers and no list of
// services.
std::optional<service_description_table> SDT_in_force(const accepted_sections& accepted)
{
    const std::vector<const accepted_section*> sections =
        table_sections(accepted, service_description_PID, service_description_table_id);
    if (sections.empty()) {
        return std::nullopt;
    }
    const std::optional<service_description_section> section =
        read_service_description_section(last_of(sections)->bytes);
    return service_description_table{
        .transport_stream_id = section->transport_stream_id,
        .original_network_id = section->original_network_id,
        .version_number = section->version_number,
    };
}

namespace {

// The PIDs the programs' PMTs list, in `tables`.
void list_PIDs(tables_in_force& tables)
{
    // Whether `CA` gives an ECM PID, each added to the tables'.
    const auto ECM_PIDs_in = [&tables](const std::vector<CA_system>& CA) {
        bool any = false;
        for (const CA_system& system : CA) {
            // PIDs up to 0x001F and null_PID are not taken as ECM PIDs, so 0x0020 is the lowest
            // that counts. An entry with an excluded PID does not make a stream scrambled either.
            if (system.CA_PID > 0x001F && system.CA_PID != null_PID) {
                insert(tables.ECM_PIDs, system.CA_PID);
                any = true;
            }
        }
        return any;
    };
    for (const program_in_force& program : tables.programs) {
        // Recorded before the null check, so a program whose PMT has not been accepted still has
        // its PMT PID listed.
        insert(tables.PMT_PIDs, program.program_map_PID);
        if (program.PMT == nullptr) {
            continue;
        }
        tables.any_PMT = true;
        // A PMT gives null_PID here when its program has no PCR.
        if (program.PMT->PCR_PID != null_PID) {
            insert(tables.PCR_PIDs, program.PMT->PCR_PID);
        }
        // Evaluated once per program: a CA entry at program level marks each of the program's
        // streams as scrambled.
        const bool program_ECM_PIDs = ECM_PIDs_in(program.PMT->CA);
        for (const mapped_stream& stream : program.PMT->streams) {
            insert(tables.elementary_PIDs, stream.elementary_PID);
            if (is_picture_or_sound(stream.kind)) {
                insert(tables.picture_and_sound_PIDs, stream.elementary_PID);
            }
            // The call must stay on the left of ||, because it also records the stream's ECM PIDs.
            // With the operands swapped, a program-level ECM PID would short-circuit it and those
            // PIDs would be lost.
            if (ECM_PIDs_in(stream.CA) || program_ECM_PIDs) {
                insert(tables.scrambled_PIDs, stream.elementary_PID);
            }
        }
    }
}

} // namespace

tables_in_force read_tables_in_force(const accepted_sections& accepted,
                                     const last_program_maps& last_PMTs)
{
    tables_in_force tables;
    tables.PAT = PAT_in_force(accepted);
    tables.CAT = CAT_in_force(accepted);
    const auto PMT_of = [&last_PMTs](std::uint16_t PID,
                                     std::uint16_t program_number) -> const program_map_table* {
        // The key packs the PID above the program_number: PID 0x0100 and program 5 look up
        // 0x01000005.
        const auto last = last_PMTs.find(std::uint32_t{PID} << 16U | program_number);
        return last == last_PMTs.end() ? nullptr : &*last->second->PMT;
    };
    // An accepted PAT alone decides which programs exist, even if it lists none; the last PMTs are
    // the source only when there is no PAT.
    if (tables.PAT) {
        for (const program_association& program : tables.PAT->programs) {
            // Program number 0 gives the network PID, not a program with a PMT.
            if (program.program_number != 0) {
                tables.programs.push_back({program.program_number, program.PID,
                                           PMT_of(program.PID, program.program_number)});
            }
        }
    } else {
        for (const auto& [program, section] : last_PMTs) {
            // Undoes the packing of the key: 0x01000005 gives program 5 on PID 0x0100.
            tables.programs.push_back({static_cast<std::uint16_t>(program & 0xFFFFU),
                                       static_cast<std::uint16_t>(program >> 16U), &*section->PMT});
        }
    }
    // Must come after the programs are filled in, as the PID sets are built from them alone.
    list_PIDs(tables);
    return tables;
}

} // namespace conditional_access
