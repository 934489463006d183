// Whether the ECMs change with the keys they carry: each PID's ECM sections (table_id 0x80 or
// 0x81) and their changes, an index of the ECM PIDs of each elementary stream, and at each change
// of parity of a scrambled stream, the ECM PIDs of that stream whose ECMs did not change since
// the parity changed before.
#pragma once

#include "fault.hpp"
#include "map_tables.hpp"
#include "stream_census.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace conditional_access {

// The ECM sections accepted on a PID: how many differed from the one before them (the first is
// no change), where the first and the last such change came, and the last one's bytes.
struct ECM_record {
    std::uint64_t changes = 0;
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last_change;
    std::vector<std::uint8_t> last;
};

// Whether `table_id` is that of an ECM section.
[[nodiscard]] constexpr bool is_ECM_table_id(std::uint8_t table_id)
{
    return table_id == 0x80 || table_id == 0x81;
}

// Adds the accepted ECM section in `section_bytes`, at the unit at `offset`, to `ECMs`; whether it
// is the first or a change.
inline bool note_ECM_section(ECM_record& ECMs, std::span<const std::uint8_t> section_bytes,
                             std::uint64_t offset)
{
    if (!ECMs.first) {
        ECMs.first = offset;
    } else if (!std::equal(section_bytes.begin(), section_bytes.end(), ECMs.last.begin(),
                           ECMs.last.end())) {
        ++ECMs.changes;
        ECMs.last_change = offset;
    } else {
        return false;
    }
    ECMs.last.assign(section_bytes.begin(), section_bytes.end());
    return true;
}

// An ECM PID of an elementary stream, with the CA_system_ID of the first CA descriptor giving it.
struct stream_ECM_PID {
    std::uint16_t ECM_PID;
    std::uint16_t CA_system_ID;

    bool operator==(const stream_ECM_PID&) const = default;
};

// What the check of ECM renewal keeps of an input: the ECM PIDs of each elementary stream, by its
// elementary_PID, ascending; and the pairs already reported, stream PID << 16 | ECM PID.
struct ECM_renewal {
    std::map<std::uint16_t, std::vector<stream_ECM_PID>> ECM_PIDs;
    std::set<std::uint32_t> not_renewed;
};

// Makes the index of ECM PIDs anew from `PMTs`, the last used PMT of each PMT PID and
// program_number, in that order: for each of their elementary streams, the CA_PIDs from 0x0020 to
// 0x1FFE of its program's and then its own CA descriptors.
void index_ECM_PIDs(ECM_renewal& renewal, std::span<const program_map_table* const> PMTs);

// ECM_not_renewed at `change`, a change of parity on PID S, for each ECM PID E of S in the index,
// ascending, that had an accepted ECM section before S's change before and no ECM change after
// it; each pair (S, E) once an input. `ECMs_of(E)` gives E's ECM_record, or null when E is not
// gathered; each fault goes to `on_fault`.
template <typename Record_of, fault_visitor On_fault>
requires std::invocable<Record_of&, std::uint16_t>
void check_ECM_renewal(ECM_renewal& renewal, const parity_change& change, Record_of&& ECMs_of,
                       On_fault&& on_fault)
{
    const auto stream = renewal.ECM_PIDs.find(change.PID);
    if (!change.previous || stream == renewal.ECM_PIDs.end()) {
        return;
    }
    const std::uint64_t previous = *change.previous;
    for (const stream_ECM_PID& ECM : stream->second) {
        const ECM_record* const ECMs = ECMs_of(ECM.ECM_PID);
        if (ECMs == nullptr || !ECMs->first || *ECMs->first >= previous) {
            continue;
        }
        const bool renewed = ECMs->last_change && *ECMs->last_change > previous;
        if (!renewed &&
            renewal.not_renewed.insert(std::uint32_t{change.PID} << 16U | ECM.ECM_PID).second) {
            on_fault(fault{fault_kind::ECM_not_renewed, change.offset, ECM.ECM_PID, change.PID,
                           ECM.CA_system_ID});
        }
    }
}

} // namespace conditional_access
