// The map of an input's conditional access: which CA systems protect which programs, on which
// PIDs their ECMs and EMMs come, what flowed on every PID and how it behaved in time, made from
// a mapper. check_stream_map.hpp checks it, print_stream_map.hpp prints it.
#pragma once

#include "map_tables.hpp"
#include "packet_format.hpp"
#include "stream_census.hpp"
#include "stream_clock.hpp"
#include "watched_conditions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conditional_access {

struct stream_mapper;

struct mapped_program {
    std::uint16_t program_number = 0;
    std::uint16_t program_map_PID = 0;
    std::optional<program_map_table> PMT;
    // That of the SDT's service whose service_id is the program_number, when it has a service
    // descriptor.
    std::optional<mapped_service> service{};
};

// What a PID is to the map, as bits of mapped_PID::roles, in the order they are listed.
enum class PID_role : std::uint16_t {
    PAT = 1U << 0U,  // 0x0000, when it had a packet or the map has a PAT
    CAT = 1U << 1U,  // 0x0001, when it had a packet or the map has a CAT
    NIT = 1U << 2U,  // the PID of program_number 0 in the PAT
    PMT = 1U << 3U,  // a program_map_PID
    PCR = 1U << 4U,  // a PCR_PID of a PMT of the map, unless 0x1FFF
    ES = 1U << 5U,   // an elementary_PID of a PMT of the map
    ECM = 1U << 6U,  // a CA_PID of a CA descriptor in a PMT of the map, unless 0x1FFF
    EMM = 1U << 7U,  // a CA_PID of a CA descriptor in the CAT of the map, unless 0x1FFF
    SI = 1U << 9U,   // 0x0010-0x001F, DVB's service information, when it had a packet
    null = 1U << 8U, // 0x1FFF, when it had a packet
};

// The name of `role`, as the enumerator is spelled.
[[nodiscard]] std::string_view PID_role_name(PID_role role);

struct mapped_PID {
    std::uint16_t PID = 0;
    std::uint16_t roles = 0; // PID_role bits
    PID_census census;
    // In time: the records read, then the figures made of them, on the time base but for the
    // bitrate (the input's clock) and the PCR interval (the PCRs' values).
    PID_clock clock;
    timed_series
        sections; // accepted: 0x00 on 0x0000, 0x01 on 0x0001, 0x42 on 0x0011, 0x02, 0x80-0x8F
    timed_series parity_changes;
    timed_series PTS_starts; // clear PES starts with a PTS
    std::uint64_t ECM_changes = 0;
    // The caller's time of the block of its last accepted section (stream_mapper's block_time).
    std::optional<std::int64_t> last_section_time;
    std::optional<std::uint64_t> bitrate; // bits per second
    std::optional<interval> PCR_interval;
    std::optional<interval> section_interval;
    std::optional<interval> crypto_period; // between parity changes
    std::optional<interval> PTS_interval;
};

struct stream_map {
    packet_format format;  // the one the input was framed with
    std::uint64_t bytes;   // the input's length
    std::uint64_t skipped; // of the bytes, those in no unit taken (skipped_bytes)
    std::uint64_t packets;
    std::optional<std::uint64_t> duration;        // in ticks of 27 MHz; unknown without two PCRs
    std::optional<stream_clock> clock;            // none without a duration above 0
    std::optional<std::uint64_t> bitrate;         // bits per second, with a clock
    std::optional<std::uint16_t> time_base_PID;   // once found
    std::optional<program_association_table> PAT; // made of the used PAT sections
    std::optional<conditional_access_table> CAT;  // made of the used CAT sections
    std::optional<service_description_table> SDT; // made of the used SDT sections
    std::vector<mapped_program> programs;         // the PAT's, but program_number 0
    // The PMTs on no program_map_PID of the PAT's programs with their program_number: the last
    // one of each PID and program_number, by PID and then program_number.
    std::vector<mapped_program> unlisted_programs;
    std::vector<mapped_PID> PIDs; // those that had a packet or have a role, ascending
    bool CAT_section_accepted;    // whatever its current_next_indicator
    scrambled_packet first_scrambled;
    reported_facts facts; // the facts of the whole input reported while reading
};

// The map of the input that `mapper` has read so far (to its end after finish_map), which it
// leaves as it is: a map may be made while reading goes on. Its tables are those in force, its
// figures in time those of the events timed so far.
[[nodiscard]] stream_map make_stream_map(const stream_mapper& mapper);

// The entry of `PID` in map.PIDs, or null when it had no packet and has no role.
[[nodiscard]] const mapped_PID* mapped_PID_of(const stream_map& map, std::uint16_t PID);

// The packets framed with `PID`.
[[nodiscard]] inline std::uint64_t packets_on(const stream_map& map, std::uint16_t PID)
{
    const mapped_PID* mapped = mapped_PID_of(map, PID);
    return mapped == nullptr ? 0 : packets_of(mapped->census);
}

} // namespace conditional_access
