// The map in time while reading: what each packet that count_packet counted brought, the events
// held until their span is timed, and the check points of the time base.
#include <conditional_access/pes_packet.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <algorithm>

namespace conditional_access {

namespace {

std::uint32_t milliseconds_of(std::uint64_t ticks)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks / 27'000, UINT32_MAX));
}

// Watches `condition` on each of `PIDs` that `may_start` allows, from `time` on, and no longer on
// any other; `on_start` sets up a watch just begun.
template <typename May_start, typename On_start>
void follow_PIDs(watch_table& table, watched condition, const PID_set& PIDs, std::uint64_t time,
                 May_start&& may_start, On_start&& on_start)
{
    std::vector<std::uint16_t> unlisted;
    for (const std::uint16_t PID : table.watched_PIDs[static_cast<std::size_t>(condition)]) {
        if (!contains(PIDs, PID)) {
            unlisted.push_back(PID);
        }
    }
    for (const std::uint16_t PID : unlisted) {
        stop_watching(table, condition, PID);
    }
    for (const std::uint16_t PID : PIDs.ascending) {
        if (may_start(PID)) {
            if (const auto [begun, added] = start_watching(table, condition, PID, time); added) {
                on_start(*begun, PID);
            }
        }
    }
}

// The events in time of `PID`, which had a packet.
PID_times& times_of(stream_mapper& mapper, std::uint16_t PID)
{
    const std::size_t slot = mapper.census.slot_of[PID];
    if (mapper.PIDs_in_time.size() < slot) {
        mapper.PIDs_in_time.resize(mapper.census.PIDs.size());
    }
    return mapper.PIDs_in_time[slot - 1U];
}

// The packets of a PID watched for silence before a check point looked at them.
constexpr std::uint64_t packets_not_yet_looked_at = UINT64_MAX;

std::uint64_t packets_on(const stream_mapper& mapper, std::uint16_t PID)
{
    return packets_counted(mapper.census, PID);
}

// The watches follow the tables in force, from `time` on: PMT PIDs, ECM PIDs once they had an ECM,
// scrambled streams while scrambled, PCR_PIDs (every PID with PCRs while no program has a PMT),
// elementary streams, and those with PTSs.
void follow_tables_in_time(stream_mapper& mapper, std::uint64_t time)
{
    const tables_in_force& tables = mapper.tables;
    watch_table& table = mapper.watches;
    const auto always = [](std::uint16_t) { return true; };
    const auto never = [](std::uint16_t) { return false; };
    const auto as_it_is = [](watch&, std::uint16_t) {};
    const auto had_an_ECM = [&mapper](std::uint16_t PID) {
        const ECM_record* ECMs = mapping::ECM_record_of(mapper, PID);
        return ECMs != nullptr && ECMs->first.has_value();
    };
    follow_PIDs(table, watched::PMT, tables.PMT_PIDs, time, always, as_it_is);
    follow_PIDs(table, watched::ECM, tables.ECM_PIDs, time, had_an_ECM, as_it_is);
    follow_PIDs(table, watched::ECM_change, tables.ECM_PIDs, time, had_an_ECM, as_it_is);
    follow_PIDs(
        table, watched::crypto_period, tables.scrambled_PIDs, time,
        [&mapper](std::uint16_t PID) {
            const PID_record* record = record_of(mapper.census, PID);
            return record != nullptr && record->scrambled;
        },
        as_it_is);
    if (tables.any_PMT) {
        follow_PIDs(table, watched::PCR, tables.PCR_PIDs, time, always, as_it_is);
    }
    // The packets of a PID are looked at at each check point: those counted before its watch
    // began are not known to have come before, and the next check point takes them as its own
    // (a silence then measured from there, never longer than it was).
    follow_PIDs(table, watched::PID, tables.elementary_PIDs, time, always,
                [](watch& begun, std::uint16_t) { begun.packets = packets_not_yet_looked_at; });
    follow_PIDs(table, watched::PTS, tables.picture_and_sound_PIDs, time, never, as_it_is);
    // The windows of the CA_PIDs' facts run from when each was first listed.
    for (const std::uint16_t PID : tables.ECM_PIDs.ascending) {
        mapper.CA_PIDs_listed.try_emplace(PID, time);
    }
    if (tables.CAT) {
        for (const CA_system& system : tables.CAT->CA) {
            mapper.CA_PIDs_listed.try_emplace(system.CA_PID, time);
        }
    }
}

// Starts watching `condition` on `PID` at `time` when `listed`, and takes the event there.
void watch_event(stream_mapper& mapper, watched condition, std::uint16_t PID, std::uint64_t time,
                 bool listed)
{
    watch* gap = watch_of(mapper.watches, condition, PID);
    if (gap == nullptr && listed) {
        gap = start_watching(mapper.watches, condition, PID, time).first;
    }
    if (gap != nullptr) {
        end_gap(mapper.watches, condition, PID, *gap, time);
    }
}

// A section's event: its PID's series in time, and the gap of its table.
void take_section_event(stream_mapper& mapper, const held_event& event,
                        std::optional<std::uint64_t> time)
{
    const std::uint64_t at = time.value_or(0);
    if (const std::uint16_t index = mapper.gatherer_of[event.PID]; index != 0) {
        timed_series& sections = mapper.times[index - 1U].sections;
        if (time) {
            time_event(sections, *time);
        } else {
            break_series(sections);
        }
    }
    switch (event.table_id) {
    case program_association_table_id:
        note_watched_event(mapper.watches, watched::PAT, event.PID, at);
        break;
    case program_map_table_id:
        note_watched_event(mapper.watches, watched::PMT, event.PID, at);
        break;
    case service_description_table_id:
        watch_event(mapper, watched::SDT, event.PID, at, true);
        break;
    default:
        if (is_ECM_table_id(event.table_id)) {
            const bool listed = contains(mapper.tables.ECM_PIDs, event.PID);
            watch_event(mapper, watched::ECM, event.PID, at, listed);
            if (event.ECM_change) {
                watch_event(mapper, watched::ECM_change, event.PID, at, listed);
            }
        }
        break;
    }
}

// `series` takes an event at `time`, or one not timed.
void time_or_break(timed_series& series, std::optional<std::uint64_t> time)
{
    if (time) {
        time_event(series, *time);
    } else {
        break_series(series);
    }
}

// `event` at `time`: its series and its watches; an event before the first point, not timed, is
// there for the watches.
void take_event(stream_mapper& mapper, const held_event& event, std::optional<std::uint64_t> time)
{
    const std::uint64_t at = time.value_or(0);
    const tables_in_force& tables = mapper.tables;
    switch (event.kind) {
    case event_kind::section:
        take_section_event(mapper, event, time);
        break;
    case event_kind::parity_change:
        time_or_break(times_of(mapper, event.PID).parity_changes, time);
        note_watched_event(mapper.watches, watched::crypto_period, event.PID, at);
        break;
    case event_kind::scrambled:
        if (contains(tables.scrambled_PIDs, event.PID)) {
            start_watching(mapper.watches, watched::crypto_period, event.PID, at);
        }
        // The PTSs are hidden from here on: the gap until the next is not measured.
        stop_watching(mapper.watches, watched::PTS, event.PID);
        break_series(times_of(mapper, event.PID).PTS_starts);
        break;
    case event_kind::clear:
        stop_watching(mapper.watches, watched::crypto_period, event.PID);
        break;
    case event_kind::PCR:
        watch_event(mapper, watched::PCR, event.PID, at, !tables.any_PMT);
        break;
    case event_kind::PTS:
        time_or_break(times_of(mapper, event.PID).PTS_starts, time);
        watch_event(mapper, watched::PTS, event.PID, at,
                    contains(tables.picture_and_sound_PIDs, event.PID));
        break;
    case event_kind::tables:
        follow_tables_in_time(mapper, at);
        break;
    }
}

// The held events before `offset`, taken without their time, in order.
void release_untimed(stream_mapper& mapper, std::uint64_t offset)
{
    const auto end =
        std::find_if(mapper.held.begin(), mapper.held.end(),
                     [offset](const held_event& event) { return event.offset >= offset; });
    for (auto at = mapper.held.begin(); at != end; ++at) {
        take_event(mapper, *at, std::nullopt);
    }
    mapper.held.erase(mapper.held.begin(), end);
}

// The facts of the whole input past their windows at the check point at `time`, at `offset`, not
// yet reported: scrambled packets without a CAT, then the ECM PIDs of the programs and the EMM
// PIDs of the CAT without a packet, each once; those PIDs are looked at again only after the
// tables changed, packets never making a new one.
void check_facts(stream_mapper& mapper, std::uint64_t time, std::uint64_t offset,
                 fault_sink on_fault)
{
    reported_facts& facts = mapper.facts;
    const scrambled_packet& first = mapper.census.first_scrambled;
    const auto CAT_section = mapper.accepted.lower_bound(section_key{ca_section_PID} << 40U);
    const bool CAT_accepted =
        CAT_section != mapper.accepted.end() && fields_of(CAT_section->first).PID == ca_section_PID;
    if (time >= PAT_window && !facts.scrambled_without_CAT && first.offset != no_offset &&
        !CAT_accepted) {
        facts.scrambled_without_CAT = true;
        on_fault({fault_kind::scrambled_without_CAT, offset, first.PID,
                  first.transport_scrambling_control, milliseconds_of(time)});
    }
    // A CA_PID's window runs from when it was first listed (from the first point for one listed
    // before it): one listed late is not faulted before it had its window. Gives whether a PID is
    // still within its window, to be looked at again.
    const auto check = [&](const std::vector<CA_system>& systems, fault_kind kind,
                           std::uint64_t window, std::set<std::uint16_t>& reported) {
        bool waiting = false;
        for (const CA_system& system : systems) {
            if (system.CA_PID <= 0x001F || system.CA_PID == null_PID ||
                reported.contains(system.CA_PID)) {
                continue;
            }
            const std::uint64_t listed =
                mapper.CA_PIDs_listed.try_emplace(system.CA_PID, time).first->second;
            if (time < listed + window) {
                waiting = true;
            } else if (packets_on(mapper, system.CA_PID) == 0) {
                reported.insert(system.CA_PID);
                on_fault({kind, offset, system.CA_PID, system.CA_system_ID, milliseconds_of(time)});
            }
        }
        return waiting;
    };
    if (mapper.ECM_facts_due) {
        bool waiting = false;
        for (const program_in_force& program : mapper.tables.programs) {
            if (program.PMT != nullptr) {
                waiting |= check(program.PMT->CA, fault_kind::ECM_PID_without_packets, ECM_window,
                                 facts.ECM_PIDs_without_packets);
                for (const mapped_stream& stream : program.PMT->streams) {
                    waiting |= check(stream.CA, fault_kind::ECM_PID_without_packets, ECM_window,
                                     facts.ECM_PIDs_without_packets);
                }
            }
        }
        mapper.ECM_facts_due = waiting;
    }
    if (mapper.EMM_facts_due) {
        mapper.EMM_facts_due =
            mapper.tables.CAT && check(mapper.tables.CAT->CA, fault_kind::EMM_PID_without_packets,
                                       EMM_window, facts.EMM_PIDs_without_packets);
    }
}

// The span that a point of the time base closes: its events timed, then the check point at its
// end. The first span's events before it have no time.
void close_span(stream_mapper& mapper, const time_span& span, fault_sink on_fault)
{
    if (span.start == 0) {
        start_watching(mapper.watches, watched::PAT, program_association_PID, 0);
    }
    release_untimed(mapper, span.first);
    for (const held_event& event : mapper.held) {
        take_event(mapper, event, time_at(span, event.offset));
    }
    mapper.held.clear();
    const std::uint64_t time = span.start + span.ticks;
    // The packets of an elementary stream are counted, not each timed: those of the span just
    // closed are taken at its end, so that a silence is reported once it surely exceeds its limit
    // (one that ended within the span is not known to have).
    for (const std::uint16_t PID :
         mapper.watches.watched_PIDs[static_cast<std::size_t>(watched::PID)]) {
        watch& gap = *watch_of(mapper.watches, watched::PID, PID);
        if (const std::uint64_t packets = packets_on(mapper, PID); packets != gap.packets) {
            gap.packets = packets;
            restart_gap(mapper.watches, watched::PID, gap, time);
        }
    }
    check_watches(mapper.watches, time, span.end, on_fault);
    check_facts(mapper, time, span.end, on_fault);
    // The time base's own PCR ends its gap after the check, which so finds its step.
    const std::uint16_t PID = *mapper.base.PID;
    watch_event(mapper, watched::PCR, PID, time, !mapper.tables.any_PMT);
}

// Whether the PCRs of `PID` are checked: a PCR_PID of the programs, or any PID while no program
// has a PMT.
bool PCRs_checked(const tables_in_force& tables, std::uint16_t PID)
{
    return !tables.any_PMT || contains(tables.PCR_PIDs, PID);
}

// A PCR of `PID` at `offset`: its jump, the point of the time base it may be, and its event.
void take_PCR(stream_mapper& mapper, std::uint16_t PID, std::uint64_t offset,
              const PCR_reading& reading, fault_sink on_fault)
{
    if (reading.jump && PCRs_checked(mapper.tables, PID)) {
        // A step of more than half the wrap is the PCR going back.
        const bool back = reading.step > PCR_ticks_modulus / 2;
        on_fault({fault_kind::PCR_discontinuity, offset, PID,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(reading.step, UINT32_MAX)),
                  back ? 1U : 0U});
    }
    if (const std::optional<time_span> span = take_PCR(mapper.base, PID, offset, reading)) {
        close_span(mapper, *span, on_fault);
        return;
    }
    if (!mapper.base.PID) {
        // Before the time base is found, the held events go back to the earliest PCR that may
        // still begin its first span.
        std::uint64_t earliest = no_offset;
        for (const PID_record& record : mapper.census.PIDs) {
            if (record.clock.PCRs > 0) {
                earliest = std::min(earliest, record.clock.last_offset);
            }
        }
        mapper.earliest_point = earliest;
        release_untimed(mapper, earliest);
    }
    hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::PCR});
}

} // namespace

void hold_event(stream_mapper& mapper, const held_event& event)
{
    if (!mapper.base.PID && event.offset < mapper.earliest_point) {
        take_event(mapper, event, std::nullopt);
        return;
    }
    if (mapper.held.size() >= most_held_events) {
        release_untimed(mapper, mapper.held[most_held_events / 2].offset);
    }
    mapper.held.push_back(event);
}

void take_packet_news(stream_mapper& mapper, std::uint32_t header,
                      std::span<const std::uint8_t, transport_packet_size> bytes,
                      std::uint64_t offset, packet_news news, const std::optional<PCR_reading>& PCR,
                      fault_sink on_fault)
{
    const std::uint16_t PID = PID_of_header(header);
    if (news.transport_error) {
        on_fault({fault_kind::transport_error, offset, PID});
    }
    if (news.continuity_broken) {
        on_fault({fault_kind::continuity_counter, offset, PID, news.counter, news.last_counter});
    }
    if (news.parity_changed) {
        const PID_record& record = *record_of(mapper.census, PID);
        // Set apart rather than in a conditional expression, which g++ takes for an
        // uninitialized read once inlined.
        parity_change change{.PID = PID, .offset = offset, .previous = std::nullopt};
        if (record.parity_changes >= 2) {
            change.previous = record.previous_parity_change;
        }
        check_ECM_renewal(
            mapper.renewal, change,
            [&mapper](std::uint16_t ECM_PID) { return mapping::ECM_record_of(mapper, ECM_PID); },
            on_fault);
        ++times_of(mapper, PID).parity_changes.count;
        hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::parity_change});
    }
    if (news.first_scrambled) {
        hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::scrambled});
    }
    if (news.scrambling_stopped) {
        if (contains(mapper.tables.scrambled_PIDs, PID)) {
            on_fault({fault_kind::scrambling_stopped, offset, PID});
        }
        hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::clear});
    }
    if (PCR) {
        take_PCR(mapper, PID, offset, *PCR, on_fault);
    }
    // A clear unit start of a PID no gatherer takes may start a PES packet.
    if ((header & (transport_error_bit | unit_start_bit | 0xC0U)) == unit_start_bit &&
        mapper.gatherer_of[PID] == 0 && PID != null_PID && starts_PES_with_PTS(payload_of(bytes))) {
        ++times_of(mapper, PID).PTS_starts.count;
        hold_event(mapper, {.offset = offset, .PID = PID, .kind = event_kind::PTS});
    }
}

} // namespace conditional_access
