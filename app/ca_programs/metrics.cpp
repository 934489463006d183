// The families of ca_monitor's metrics, one per row of its table, filled channel by channel from
// the snapshots: nothing here reads a stream or touches a channel.
#include "ca_programs/metrics.hpp"

#include <conditional_access/ca_system_names.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/map_tables.hpp>
#include <conditional_access/stream_map.hpp>

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace ca_programs {
namespace {

namespace ca = conditional_access;
using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using labels = std::vector<ClientMetric::Label>;

// Ticks of the map's clock, 27 MHz, in a second.
constexpr double ticks_per_second = 27'000'000.0;

// The families in the order of the table.
struct families {
    // As in every member here, the last initializer is an empty list of series, which add() fills.
    // A family's type also decides which field of a series its value is stored in.
    MetricFamily up{"ca_channel_up",
                    "1 while the channel is read and not stalled, else 0 (ended, stalled, or "
                    "never opened)",
                    MetricType::Gauge,
                    {}};
    MetricFamily bytes{
        "ca_channel_bytes_total", "Bytes of the channel's input taken", MetricType::Counter, {}};
    MetricFamily packets{"ca_channel_packets_total",
                         "Transport packets of the channel's input",
                         MetricType::Counter,
                         {}};
    MetricFamily datagrams{"ca_channel_datagrams_total",
                           "Datagrams received, of a network channel",
                           MetricType::Counter,
                           {}};
    MetricFamily datagrams_lost{"ca_channel_datagrams_lost_total",
                                "Datagrams lost, as the RTP sequence_number shows, of a network "
                                "channel",
                                MetricType::Counter,
                                {}};
    // Its value comes from the snapshot in seconds and is passed on as it is, unlike last_section,
    // whose time is divided by 1000.
    MetricFamily last_datagram{"ca_channel_last_datagram_timestamp_seconds",
                               "Unix time of the last datagram received, of a network channel",
                               MetricType::Gauge,
                               {}};
    MetricFamily rate{"ca_channel_pcr_rate_bytes_per_second",
                      "The channel's rate from its PCRs, in bytes per second",
                      MetricType::Gauge,
                      {}};
    MetricFamily faults{
        "ca_faults_total", "Faults found on the channel, by kind", MetricType::Counter, {}};
    MetricFamily PID_packets{"ca_pid_packets_total",
                             "Packets of each PID by transport_scrambling_control (clear, "
                             "reserved, even, odd), those with transport_error_indicator aside",
                             MetricType::Counter,
                             {}};
    MetricFamily sections{"ca_sections_total",
                          "Sections accepted on each PID of the PAT, the CAT, a PMT, ECMs or EMMs",
                          MetricType::Counter,
                          {}};
    MetricFamily last_section{"ca_section_last_timestamp_seconds",
                              "Unix time at which the PID's last accepted section was taken",
                              MetricType::Gauge,
                              {}};
    MetricFamily ECM_changes{"ca_ecm_changes_total",
                             "ECM sections that differ from the one before them, on each ECM PID",
                             MetricType::Counter,
                             {}};
    MetricFamily parity_changes{"ca_parity_changes_total",
                                "Changes between even and odd scrambling on each PID",
                                MetricType::Counter,
                                {}};
    MetricFamily crypto_period{"ca_crypto_period_seconds",
                               "The PID's last crypto period: the time between its last two "
                               "parity changes, on the clock of the channel's PCRs",
                               MetricType::Gauge,
                               {}};
    MetricFamily programs{"ca_program_info",
                          "Each program of the PAT: its PMT PID, and its service and provider in "
                          "the SDT",
                          MetricType::Gauge,
                          {}};
    MetricFamily streams{"ca_stream_info",
                         "Each elementary stream of each program's PMT: its PID and stream_type",
                         MetricType::Gauge,
                         {}};
    MetricFamily systems{"ca_system_info",
                         "Each CA system and ECM PID of each program, at the program's or a "
                         "stream's level",
                         MetricType::Gauge,
                         {}};
    MetricFamily build{"ca_monitor_build_info", "The version of ca_monitor", MetricType::Gauge, {}};
};

// A PID or a CA_system_ID as a label: 0x0100.
std::string hex_label(std::uint16_t value)
{
    // "0x" and four digits, the most a 16-bit value needs, take seven characters with the
    // terminating null, so the text is never cut short. The padding gives a PID one spelling: 256
    // becomes 0x0100, so series of different families can be joined on the label.
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04x", unsigned{value});
    return text.data();
}

// Appends one series to the family. The labels are taken by value and moved into the metric, so a
// caller can pass the same named list again and again. No duplicate check is made here: callers
// must not add the same label set twice to one family.
void add(MetricFamily& family, labels series_labels, double value)
{
    ClientMetric metric;
    metric.label = std::move(series_labels);
    // The exposition reads the field that matches the family's type, so a value put in the other
    // one would be lost and the series would show 0.
    if (family.type == MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    family.metric.push_back(std::move(metric));
}

// A double holds whole numbers exactly up to 2^53; a larger count is rounded to the nearest double
// it can hold.
double count(std::uint64_t value)
{
    return static_cast<double>(value);
}

// Each role is a bit of the mask, so one PID can have several roles at once.
bool has(const ca::mapped_PID& mapped, ca::PID_role role)
{
    return (mapped.roles & static_cast<std::uint16_t>(role)) != 0;
}

// The table a PID's sections belong to, by its roles; empty for a PID of none of them.
std::string_view table_of(const ca::mapped_PID& mapped)
{
    // The order decides for a PID with several of these roles: one that is both PMT and ECM is
    // labelled as PMT, and its sections are counted in that one series.
    for (const ca::PID_role role : {ca::PID_role::PAT, ca::PID_role::CAT, ca::PID_role::PMT,
                                    ca::PID_role::ECM, ca::PID_role::EMM}) {
        if (has(mapped, role)) {
            return ca::PID_role_name(role);
        }
    }
    return {};
}

// The transport_scrambling_control values, as the label writes them.
constexpr std::array<const char*, 4> scrambling_names{"clear", "reserved", "even", "odd"};

// Adds the series of one PID. Which ones appear depends on its roles and on what was counted, so a
// PID without sections or scrambling changes doesn't fill the scrape with zeros.
void add_PID(families& all, const std::string& channel, const ca::mapped_PID& mapped)
{
    const std::string PID = hex_label(mapped.PID);
    for (std::size_t value = 0; value < scrambling_names.size(); ++value) {
        const std::uint64_t packets = mapped.census.scrambling_control.at(value);
        // A value never seen on the PID has no series: a PID with clear packets only gives one
        // series, not four.
        if (packets > 0) {
            add(all.PID_packets,
                {{"channel", channel}, {"pid", PID}, {"scrambling", scrambling_names.at(value)}},
                count(packets));
        }
    }
    const std::string_view table = table_of(mapped);
    if (!table.empty()) {
        const labels of_table{{"channel", channel}, {"pid", PID}, {"table", std::string{table}}};
        add(all.sections, of_table, count(mapped.sections.count));
        if (mapped.last_section_time) {
            // The snapshot's time is in milliseconds. It is made a double before the division to
            // keep the fraction: 1500 becomes 1.5.
            add(all.last_section, of_table, static_cast<double>(*mapped.last_section_time) / 1000);
        }
    }
    // An ECM PID has its series from the start, at 0, so the first change shows as an increase. A
    // count above 0 is still given when the PID doesn't have the role.
    if (has(mapped, ca::PID_role::ECM) || mapped.ECM_changes > 0) {
        add(all.ECM_changes, {{"channel", channel}, {"pid", PID}}, count(mapped.ECM_changes));
    }
    // The same rule as for the ECM changes, here with the elementary stream role.
    if (has(mapped, ca::PID_role::ES) || mapped.parity_changes.count > 0) {
        add(all.parity_changes, {{"channel", channel}, {"pid", PID}},
            count(mapped.parity_changes.count));
    }
    // A distance needs two parity changes, so until one has been measured there is no series
    // rather than a period of 0. A last_distance of 270,000,000 ticks gives 10 seconds.
    if (mapped.parity_changes.distances > 0) {
        add(all.crypto_period, {{"channel", channel}, {"pid", PID}},
            static_cast<double>(mapped.parity_changes.last_distance) / ticks_per_second);
    }
}

// The program's info; with its PMT, one series for each of its elementary streams, and one for
// each pair of CA system and ECM PID at either level.
void add_program(families& all, const std::string& channel, const ca::mapped_program& program)
{
    const std::string number = std::to_string(program.program_number);
    // The information is in the labels and the value is a constant 1. A program without a service
    // description keeps both labels, with empty text. The program number is written in decimal,
    // the PIDs in hexadecimal.
    add(all.programs,
        {{"channel", channel},
         {"program", number},
         {"pmt_pid", hex_label(program.program_map_PID)},
         {"service", program.service ? program.service->service_name : std::string{}},
         {"provider", program.service ? program.service->provider_name : std::string{}}},
        1);
    // Streams and CA systems are known from the PMT only; until it is there, the program has just
    // its info series.
    if (!program.PMT) {
        return;
    }
    std::vector<std::uint16_t> streams;
    for (const ca::mapped_stream& stream : program.PMT->streams) {
        // A PID listed twice in the PMT gives one series, with the stream_type of its first entry.
        // Only this series is skipped: the CA systems of the later entry are still read below.
        if (std::find(streams.begin(), streams.end(), stream.elementary_PID) != streams.end()) {
            continue;
        }
        streams.push_back(stream.elementary_PID);
        std::array<char, 8> stream_type{};
        // Two digits are enough for the 8-bit stream_type: 27 is written 0x1b.
        std::snprintf(stream_type.data(), stream_type.size(), "0x%02x",
                      unsigned{stream.stream_type});
        add(all.streams,
            {{"channel", channel},
             {"program", number},
             {"pid", hex_label(stream.elementary_PID)},
             {"stream_type", stream_type.data()}},
            1);
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> systems;
    // Adds a pair of CA system and ECM PID once per program. The labels don't say at which level
    // the pair was found, so the same pair at the program's level and on three streams would
    // otherwise give four identical series in one scrape.
    const auto add_system = [&](const ca::CA_system& system) {
        const std::pair pair{system.CA_system_ID, system.CA_PID};
        if (std::find(systems.begin(), systems.end(), pair) != systems.end()) {
            return;
        }
        systems.push_back(pair);
        // A system whose CA_PID is the null PID has no ECM stream to name, so its ecm_pid label is
        // empty.
        add(all.systems,
            {{"channel", channel},
             {"program", number},
             {"ca_system_id", hex_label(system.CA_system_ID)},
             {"ca_system_name", std::string{ca::CA_system_name(system.CA_system_ID)}},
             {"ecm_pid", system.CA_PID == ca::null_PID ? std::string{} : hex_label(system.CA_PID)}},
            1);
    };
    // Both loops feed the same list of pairs, so a stream's pair already seen at the program's
    // level adds nothing.
    for (const ca::CA_system& system : program.PMT->CA) {
        add_system(system);
    }
    for (const ca::mapped_stream& stream : program.PMT->streams) {
        for (const ca::CA_system& system : stream.CA) {
            add_system(system);
        }
    }
}

// Adds all the series of one channel, each with its name as the channel label. Two channels of the
// same name would therefore give identical series, so the names must differ.
void add_channel(families& all, const channel_snapshot& channel)
{
    const std::string& name = channel.name;
    const labels of_channel{{"channel", name}};
    const ca::stream_map& map = channel.map;
    add(all.up, of_channel, channel.up ? 1 : 0);
    add(all.bytes, of_channel, count(map.bytes));
    add(all.packets, of_channel, count(map.packets));
    // A channel that isn't read from the network has no datagram series at all, so it can't be
    // mistaken for a network channel that receives nothing.
    if (channel.network) {
        add(all.datagrams, of_channel, count(channel.datagrams));
        add(all.datagrams_lost, of_channel, count(channel.datagrams_lost));
        // Before the first datagram there is no time to give; a 0 would read as 1970.
        if (channel.last_datagram_time) {
            add(all.last_datagram, of_channel, *channel.last_datagram_time);
        }
    }
    if (map.bitrate) {
        // The map holds bits per second and the family is in bytes: 8,000,000 becomes 1,000,000.
        add(all.rate, of_channel, static_cast<double>(*map.bitrate) / 8);
    }
    // Each kind in the table has its series, even at 0, so a first fault shows as a rise from 0
    // and not as a new series. The kind's value is its index in the counts, and at() throws if the
    // two ever disagree in size.
    for (const ca::fault_kind_row& row : ca::fault_kinds) {
        add(all.faults, {{"channel", name}, {"kind", std::string{row.name}}},
            count(channel.faults.faults.at(static_cast<std::size_t>(row.kind))));
    }
    for (const ca::mapped_PID& mapped : map.PIDs) {
        add_PID(all, name, mapped);
    }
    // A PAT may list a program twice: its series once, as a scrape must not repeat one.
    for (auto program = map.programs.begin(); program != map.programs.end(); ++program) {
        // Both numbers must match: the same program number with another PMT PID has a different
        // pmt_pid label and is kept.
        const auto same = [&](const ca::mapped_program& other) {
            return other.program_number == program->program_number &&
                   other.program_map_PID == program->program_map_PID;
        };
        // The search covers only the entries before this one and gives back its end, which is this
        // entry, when none of them is the same. So the first of several equal entries is the one
        // added.
        if (std::find_if(map.programs.begin(), program, same) == program) {
            add_program(all, name, *program);
        }
    }
}

} // namespace

// Builds everything anew on each call: the channels fill one set of families, which is then moved
// out in table order. The snapshots are only read, so nothing is carried over from one scrape to
// the next.
std::vector<prometheus::MetricFamily>
metric_families(std::span<const std::shared_ptr<const channel_snapshot>> channels,
                std::string_view version)
{
    families all;
    for (const std::shared_ptr<const channel_snapshot>& channel : channels) {
        // A channel may have no snapshot; it is left out, without even a ca_channel_up series.
        if (channel != nullptr) {
            add_channel(all, *channel);
        }
    }
    // Added once and without a channel label, so it is present even when there are no channels.
    add(all.build, {{"version", std::string{version}}}, 1);
    std::vector<MetricFamily> in_order;
    in_order.reserve(18);
    // A family added to the struct must be added to this list too, or its series are filled and
    // then dropped; the number reserved above is the length of the list. Families without series
    // are returned as well.
    for (MetricFamily* family :
         {&all.up, &all.bytes, &all.packets, &all.datagrams, &all.datagrams_lost,
          &all.last_datagram, &all.rate, &all.faults, &all.PID_packets, &all.sections,
          &all.last_section, &all.ECM_changes, &all.parity_changes, &all.crypto_period,
          &all.programs, &all.streams, &all.systems, &all.build}) {
        in_order.push_back(std::move(*family));
    }
    return in_order;
}

} // namespace ca_programs
