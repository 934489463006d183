// The gaps watched while reading, one row each: what ends a gap, its fault, and the limit it may
// not exceed by default, with where that limit comes from. A watch on a PID holds when its gap
// began and whether the gap was reported; each gap is reported once, at the first check point
// past its limit.
#pragma once

#include "fault.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace conditional_access {

// The conditions, in the order their faults are reported at a check point.
enum class watched : std::uint8_t {
    PAT,           // PID 0x0000: accepted sections of table_id 0x00
    PMT,           // each PMT PID of the programs: accepted sections of table_id 0x02
    SDT,           // PID 0x0011, once an SDT came: accepted sections of table_id 0x42
    ECM,           // each ECM PID of the used PMTs, once it had an ECM: accepted ECM sections
    ECM_change,    // each such ECM PID: an ECM that differs from the one before (or its first)
    crypto_period, // each elementary_PID with an ECM PID while scrambled: a parity change
    PCR,           // each PCR_PID: a PCR
    PID,           // each elementary_PID of the used PMTs: a packet
    PTS,           // each elementary_PID, once it had one: a clear PES start with a PTS
};

inline constexpr std::size_t watched_count = 9;

struct watched_condition {
    watched condition;
    fault_kind kind;
    std::string_view event; // what ends a gap, as the fault's words say it
    std::uint64_t limit;    // the default, in ticks of 27 MHz
    std::string_view source;
};

inline constexpr std::array<watched_condition, watched_count> watched_conditions{{
    {watched::PAT, fault_kind::PAT_interval, "PAT section", 13'500'000, "TR 101 290 1.3"},
    {watched::PMT, fault_kind::PMT_interval, "PMT section", 13'500'000, "TR 101 290 1.5"},
    {watched::SDT, fault_kind::SDT_interval, "SDT section", 54'000'000, "TR 101 290 3.5"},
    {watched::ECM, fault_kind::ECM_interval, "ECM section", 13'500'000, "CA probes' default"},
    {watched::ECM_change, fault_kind::ECM_unchanged, "ECM change", 675'000'000,
     "CA probes' default"},
    {watched::crypto_period, fault_kind::crypto_period_too_long, "parity change", 675'000'000,
     "CA probes' control word period"},
    {watched::PCR, fault_kind::PCR_interval, "PCR", 2'700'000,
     "ISO/IEC 13818-1 2.7.2, TR 101 290 2.3a"},
    {watched::PID, fault_kind::PID_silent, "packet", 135'000'000, "TR 101 290 1.6"},
    {watched::PTS, fault_kind::PTS_interval, "PTS", 18'900'000, "TR 101 290 2.5"},
}};

namespace detail {

// Whether each row of watched_conditions stands at its condition's value.
constexpr bool watched_conditions_in_order()
{
    for (std::size_t at = 0; at < watched_count; ++at) {
        if (static_cast<std::size_t>(watched_conditions[at].condition) != at) {
            return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::watched_conditions_in_order(),
              "watched_conditions has one row per condition, in their order");

// The windows of the facts of a whole input that are reported while reading at the first check
// point past them (from the first point), and at the end of an input that lasted them: scrambled
// packets without a CAT, ECM PIDs without packets, EMM PIDs without packets; in ticks of 27 MHz.
inline constexpr std::uint64_t PAT_window = 13'500'000;    // 0.5 s
inline constexpr std::uint64_t ECM_window = 135'000'000;   // 5 s
inline constexpr std::uint64_t EMM_window = 1'620'000'000; // 60 s

// The facts of the whole input already reported while reading, at the first check point past
// their windows, which the end of the input does not report again.
struct reported_facts {
    bool scrambled_without_CAT = false;
    std::set<std::uint16_t> ECM_PIDs_without_packets;
    std::set<std::uint16_t> EMM_PIDs_without_packets;

    bool operator==(const reported_facts&) const = default;
};

// The row of `kind`, or null when no condition has it.
[[nodiscard]] constexpr const watched_condition* watched_condition_of(fault_kind kind)
{
    for (const watched_condition& row : watched_conditions) {
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

// The row whose fault is named `name` ("PAT_interval", ...), or null when none is.
[[nodiscard]] constexpr const watched_condition* watched_condition_named(std::string_view name)
{
    for (const watched_condition& row : watched_conditions) {
        if (fault_kind_name(row.kind) == name) {
            return &row;
        }
    }
    return nullptr;
}

// The limit of each condition, in ticks; none when it is not checked.
struct watch_limits {
    std::array<std::optional<std::uint64_t>, watched_count> ticks = [] {
        std::array<std::optional<std::uint64_t>, watched_count> defaults{};
        for (std::size_t at = 0; at < watched_count; ++at) {
            defaults[at] = watched_conditions[at].limit;
        }
        return defaults;
    }();

    bool operator==(const watch_limits&) const = default;
};

// A watch on a PID: whether it is watched, when its gap began (the last event's time, or when the
// watch began), whether that gap was reported, and for PID_silent the packets counted at the
// check point before.
struct watch {
    bool watched = false;
    bool reported = false;
    std::uint64_t since = 0;
    std::uint64_t packets = 0;
};

// The watches of a PID, one for each condition.
struct PID_watches {
    std::uint16_t PID = 0;
    std::array<watch, watched_count> of{};
};

// A gap that exceeded its limit, found at a check point or ended by an event before one came.
struct closed_gap {
    watched condition;
    std::uint16_t PID;
    std::uint64_t since;
};

// The watches of every PID watched once, in the order it first was, with its slot (1 + its index;
// 0 for none); the PIDs each condition watches, ascending, and for each condition a time before
// which none of its gaps exceeds its limit, so that a check point skips it; and the gaps found
// over their limits since the last check point.
struct watch_table {
    std::array<std::uint16_t, 8192> slot_of{};
    std::vector<PID_watches> PIDs;
    std::array<std::vector<std::uint16_t>, watched_count> watched_PIDs;
    std::array<std::uint64_t, watched_count> earliest_deadline{};
    watch_limits limits;
    std::vector<closed_gap> closed;
};

// The watch of `condition` on `PID`, or null while it is not watched.
[[nodiscard]] inline watch* watch_of(watch_table& table, watched condition, std::uint16_t PID)
{
    const std::uint16_t slot = table.slot_of[PID];
    if (slot == 0) {
        return nullptr;
    }
    watch& found = table.PIDs[slot - 1U].of[static_cast<std::size_t>(condition)];
    return found.watched ? &found : nullptr;
}

// Watches `PID` for `condition` from `time` on, unless it is watched already; gives its watch,
// and whether it just began.
std::pair<watch*, bool> start_watching(watch_table& table, watched condition, std::uint16_t PID,
                                       std::uint64_t time);

// Watches `PID` for `condition` no more.
void stop_watching(watch_table& table, watched condition, std::uint16_t PID);

// The gap of `condition` in `gap`, a watch, begun anew at `time`, unreported.
inline void restart_gap(watch_table& table, watched condition, watch& gap, std::uint64_t time)
{
    const auto row = static_cast<std::size_t>(condition);
    if (const std::optional<std::uint64_t> limit = table.limits.ticks[row]; gap.reported && limit) {
        // The condition's earliest deadline left reported gaps out.
        table.earliest_deadline[row] = std::min(table.earliest_deadline[row], time + *limit);
    }
    gap.since = std::max(gap.since, time);
    gap.reported = false;
}

// An event that ends the gap of `condition` on `PID` in `gap`, a watch, at `time`: a gap that
// exceeded its limit unreported waits for the next check point.
inline void end_gap(watch_table& table, watched condition, std::uint16_t PID, watch& gap,
                    std::uint64_t time)
{
    const std::optional<std::uint64_t> limit =
        table.limits.ticks[static_cast<std::size_t>(condition)];
    if (!gap.reported && limit && time > gap.since + *limit) {
        table.closed.push_back({condition, PID, gap.since});
    }
    restart_gap(table, condition, gap, time);
}

// end_gap for the watch of `condition` on `PID`, if it is watched.
inline void note_watched_event(watch_table& table, watched condition, std::uint16_t PID,
                               std::uint64_t time)
{
    if (watch* gap = watch_of(table, condition, PID)) {
        end_gap(table, condition, PID, *gap, time);
    }
}

// The milliseconds of `ticks`, rounded up so that a gap over its limit never reads as the limit.
[[nodiscard]] constexpr std::uint32_t milliseconds_up(std::uint64_t ticks)
{
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(ticks / 27'000 + (ticks % 27'000 != 0 ? 1U : 0U), UINT32_MAX));
}

// The gap fault of `condition` on `PID`, at `offset`, its gap begun at `since`: the limit and
// that time, in milliseconds.
[[nodiscard]] inline fault gap_fault(const watch_table& table, watched condition, std::uint16_t PID,
                                     std::uint64_t since, std::uint64_t offset)
{
    const auto row = static_cast<std::size_t>(condition);
    return fault{watched_conditions[row].kind, offset, PID,
                 milliseconds_up(table.limits.ticks[row].value_or(0)),
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(since / 27'000, UINT32_MAX))};
}

// The check point at `time`, at `offset`: each gap ended since the check point before after its
// limit, and each watch whose gap exceeds its limit and was not yet reported, to `on_fault`, in
// the order of the conditions and then of the PIDs.
template <fault_visitor On_fault>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a time, then an offset, named at each call
void check_watches(watch_table& table, std::uint64_t time, std::uint64_t offset,
                   On_fault&& on_fault)
{
    for (std::size_t row = 0; row < watched_count; ++row) {
        const std::optional<std::uint64_t> limit = table.limits.ticks[row];
        std::uint64_t& earliest = table.earliest_deadline[row];
        if (!limit || time <= earliest) {
            continue;
        }
        earliest = UINT64_MAX;
        for (const std::uint16_t PID : table.watched_PIDs[row]) {
            watch& gap = table.PIDs[table.slot_of[PID] - 1U].of[row];
            if (gap.reported) {
                continue;
            }
            if (time > gap.since + *limit) {
                gap.reported = true;
                table.closed.push_back({static_cast<watched>(row), PID, gap.since});
            } else {
                earliest = std::min(earliest, gap.since + *limit);
            }
        }
    }
    std::stable_sort(
        table.closed.begin(), table.closed.end(), [](const closed_gap& a, const closed_gap& b) {
            return a.condition != b.condition ? a.condition < b.condition : a.PID < b.PID;
        });
    for (const closed_gap& gap : table.closed) {
        on_fault(gap_fault(table, gap.condition, gap.PID, gap.since, offset));
    }
    table.closed.clear();
}

} // namespace conditional_access
