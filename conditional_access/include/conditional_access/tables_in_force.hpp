// The sections a map accepted, each under its key, and the tables they make: those in force are
// made of the used sections (current_next_indicator 1) of the version last used.
#pragma once

#include "big_endian.hpp"
#include "map_tables.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace conditional_access {

// A section accepted from the stream: its bytes, when it was last accepted (1 for the first), and
// for a program map section its table, read once when its bytes were accepted, and whether it is
// the last used one of its program.
struct accepted_section {
    std::uint64_t order = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<program_map_table> PMT;
    bool last_of_program = false;
};

// What sets an accepted section apart from the others: its PID, table_id, bytes 3 and 4
// (transport_stream_id or program_number), section_number and current_next_indicator, in this
// order of significance.
using section_key = std::uint64_t;

// The key of the whole section in `section_bytes`, of 8 bytes or more, on `PID`.
[[nodiscard]] constexpr section_key key_of(std::uint16_t PID,
                                           std::span<const std::uint8_t> section_bytes)
{
    // Bit 0 of byte 5 is current_next_indicator.
    return section_key{PID} << 40U | section_key{section_bytes[0]} << 32U |
           section_key{big_endian_16(section_bytes.subspan<3, 2>())} << 16U |
           section_key{section_bytes[6]} << 8U | (section_bytes[5] & 0x01U);
}

// The fields of a section_key, as key_of puts them.
struct key_fields {
    std::uint16_t PID;
    std::uint8_t table_id;
    std::uint16_t bytes_3_and_4;
    std::uint8_t section_number;
    std::uint8_t current_next_indicator;
};

// The fields `key` was made of.
[[nodiscard]] constexpr key_fields fields_of(section_key key)
{
    return {
        .PID = static_cast<std::uint16_t>(key >> 40U & 0x1FFFU),
        .table_id = static_cast<std::uint8_t>(key >> 32U & 0xFFU),
        .bytes_3_and_4 = static_cast<std::uint16_t>(key >> 16U & 0xFFFFU),
        .section_number = static_cast<std::uint8_t>(key >> 8U & 0xFFU),
        .current_next_indicator = static_cast<std::uint8_t>(key & 0x01U),
    };
}

// Every accepted section by its key, and the last used program map section of each PMT PID and
// program_number, by PID << 16 | program_number.
using accepted_sections = std::map<section_key, accepted_section>;
using last_program_maps = std::map<std::uint32_t, accepted_section*>;

// The sections a table of `table_id` on `PID` is made of, in section_number order: for each
// section_number up to the last_section_number of the last used section, the last used one with
// that section's version_number. Empty when no section was used.
[[nodiscard]] std::vector<const accepted_section*>
table_sections(const accepted_sections& accepted, std::uint16_t PID, std::uint8_t table_id);

// The PAT, the CAT and the SDT in force, each made of its table_sections.
[[nodiscard]] std::optional<program_association_table>
PAT_in_force(const accepted_sections& accepted);
[[nodiscard]] std::optional<conditional_access_table>
CAT_in_force(const accepted_sections& accepted);
[[nodiscard]] std::optional<service_description_table>
SDT_in_force(const accepted_sections& accepted);

// A set of PIDs, looked up by a bit each and walked in ascending order.
struct PID_set {
    std::bitset<8192> has;
    std::vector<std::uint16_t> ascending;
};

[[nodiscard]] inline bool contains(const PID_set& PIDs, std::uint16_t PID)
{
    return PIDs.has.test(PID);
}

inline void insert(PID_set& PIDs, std::uint16_t PID)
{
    if (!PIDs.has.test(PID)) {
        PIDs.has.set(PID);
        PIDs.ascending.insert(std::lower_bound(PIDs.ascending.begin(), PIDs.ascending.end(), PID),
                              PID);
    }
}

// A program in force, and its PMT (null before one was used).
struct program_in_force {
    std::uint16_t program_number = 0;
    std::uint16_t program_map_PID = 0;
    const program_map_table* PMT = nullptr;
};

// What the checks made while reading look at: the PAT and CAT in force, and the programs, those
// of the PAT or, without one, each program of a used PMT; their pointers stay good until the next
// section is accepted.
struct tables_in_force {
    std::optional<program_association_table> PAT;
    std::optional<conditional_access_table> CAT;
    std::vector<program_in_force> programs;
    // What the programs' PMTs list: their PMT PIDs, their elementary_PIDs, those of pictures or
    // sound (is_picture_or_sound), those with an ECM PID at the program's or their own level, the
    // ECM PIDs (0x0020 to 0x1FFE) and the PCR_PIDs (but 0x1FFF); and whether any program has a
    // PMT.
    PID_set PMT_PIDs;
    PID_set elementary_PIDs;
    PID_set picture_and_sound_PIDs;
    PID_set scrambled_PIDs;
    PID_set ECM_PIDs;
    PID_set PCR_PIDs;
    bool any_PMT = false;
};

// The tables in force of `accepted`, whose last PMTs are `last_PMTs`.
[[nodiscard]] tables_in_force read_tables_in_force(const accepted_sections& accepted,
                                                   const last_program_maps& last_PMTs);

} // namespace conditional_access
