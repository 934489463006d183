// Whether the ECMs change with the keys they carry: each PID's ECM sections (table_id 0x80 or
// 0x81) and their changes, and at each change of parity of a scrambled stream, the ECM PIDs of
// that stream whose ECMs did not change since the parity changed before.
#pragma once

#include "fault.hpp"
#include "stream_census.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace conditional_access {

struct stream_mapper;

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

// Adds the accepted ECM section in `section_bytes`, at the unit at `offset`, to `ECMs`.
inline void note_ECM_section(ECM_record& ECMs, std::span<const std::uint8_t> section_bytes,
                             std::uint64_t offset)
{
    if (!ECMs.first) {
        ECMs.first = offset;
    } else if (!std::equal(section_bytes.begin(), section_bytes.end(), ECMs.last.begin(),
                           ECMs.last.end())) {
        ++ECMs.changes;
        ECMs.last_change = offset;
    } else {
        return;
    }
    ECMs.last.assign(section_bytes.begin(), section_bytes.end());
}

// ECM_not_renewed at `change`, a change of parity on PID S, for each ECM PID E of S in
// ascending order (the CA_PIDs, from 0x0020 to 0x1FFE, of its program's and its own CA
// descriptors in the last used PMT read so far of each PMT PID and program_number that lists S)
// that had an accepted ECM section before S's change before and no ECM change after it; each
// pair (S, E) once an input. The faults go to the end of `faults`.
void check_ECM_renewal(stream_mapper& mapper, const parity_change& change,
                       std::vector<fault>& faults);

} // namespace conditional_access
