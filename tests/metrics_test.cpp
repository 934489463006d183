// ca_monitor's families of metrics, made from snapshots of mapped test streams: the table's
// families in order, the figures of each map in their series as an operator reads them in a
// scrape, the families agreeing with the maps they come from, and label values escaped.
#include <ca_programs/metrics.hpp>

#include <conditional_access/fault.hpp>
#include <conditional_access/stream_map.hpp>

#include "channel_snapshots.hpp"
#include "example_streams.hpp"
#include "stream_map_cases.hpp"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>
#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ca = conditional_access;
using ca_programs::channel_snapshot;
using channel_snapshots::snapshot_of;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Snapshots = std::vector<std::shared_ptr<const channel_snapshot>>;

// The version is fixed at 1.2.0, so the build line expected in the cases below has to carry the
// same value. Callers search the returned text for lines with a line break in front; that works
// for every series because the text opens with a # line, not with a sample.
std::string scrape_text(const Snapshots& channels)
{
    return prometheus::TextSerializer{}.Serialize(ca_programs::metric_families(channels, "1.2.0"));
}

std::string hex(std::uint16_t value)
{
    // Six characters and the terminating null need seven bytes, so eight are enough for any 16-bit
    // value. The digits are lower case and padded to four, as in the pid labels: 0x0abc, not
    // 0xABC. A change here would make every lookup by PID miss.
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04x", unsigned{value});
    return text.data();
}

TEST(MetricFamilies, AreTheTablesInItsOrderEachWithHelpAndType)
{
    // Rows are compared with the families by position, so a new family has to be entered at the
    // place where metric_families puts it, not merely somewhere in the table.
    const std::vector<std::pair<std::string, MetricType>> table{
        {"ca_channel_up", MetricType::Gauge},
        {"ca_channel_bytes_total", MetricType::Counter},
        {"ca_channel_packets_total", MetricType::Counter},
        {"ca_channel_datagrams_total", MetricType::Counter},
        {"ca_channel_datagrams_lost_total", MetricType::Counter},
        {"ca_channel_last_datagram_timestamp_seconds", MetricType::Gauge},
        {"ca_channel_pcr_rate_bytes_per_second", MetricType::Gauge},
        {"ca_faults_total", MetricType::Counter},
        {"ca_pid_packets_total", MetricType::Counter},
        {"ca_sections_total", MetricType::Counter},
        {"ca_section_last_timestamp_seconds", MetricType::Gauge},
        {"ca_ecm_changes_total", MetricType::Counter},
        {"ca_parity_changes_total", MetricType::Counter},
        {"ca_crypto_period_seconds", MetricType::Gauge},
        {"ca_program_info", MetricType::Gauge},
        {"ca_stream_info", MetricType::Gauge},
        {"ca_system_info", MetricType::Gauge},
        {"ca_monitor_build_info", MetricType::Gauge},
    };
    // The same checks run with no channels at all and with one, since a family has to be present
    // with its help and type even when it has no series.
    for (const Snapshots& channels :
         {Snapshots{}, Snapshots{snapshot_of("a", example_streams::two_programs())}}) {
        const std::vector<MetricFamily> families = ca_programs::metric_families(channels, "1.2.0");
        // The loop indexes families by the table's size, so a shorter result has to end the test
        // here instead of being read past its end.
        ASSERT_EQ(families.size(), table.size());
        for (std::size_t at = 0; at < table.size(); ++at) {
            EXPECT_EQ(families[at].name, table[at].first);
            EXPECT_EQ(families[at].type, table[at].second) << table[at].first;
            EXPECT_FALSE(families[at].help.empty()) << table[at].first;
            // Help is written as it is: a backslash or a line break would break the format.
            EXPECT_EQ(families[at].help.find_first_of("\\\n"), std::string::npos);
        }
        // The build family is last in the table, and its one series belongs to the program and not
        // to a channel: it is there once for an empty list of channels too.
        ASSERT_EQ(families.back().metric.size(), 1U);
        EXPECT_EQ(families.back().metric[0].label,
                  (std::vector<prometheus::ClientMetric::Label>{{"version", "1.2.0"}}));
    }
}

// Program 1 listed twice in the PAT, and program 2 whose PMT never comes; program 1 with CA
// system 0x0b00 at program level without an ECM PID (0x1FFF), and at its audio's level with
// ECM_a and again without one, its audio listed twice; no SDT and no PCR. The audio's packets: two
// even, one with reserved scrambling, one with a transport error.
Bytes odd_tables()
{
    using namespace map_streams;
    // Program 1 stands in the PAT twice with the same PMT PID. Two ca_program_info series with
    // equal labels would fail a scrape, so the cases below expect it once.
    const Bytes PAT = PAT_section({{1, PMT_1}, {1, PMT_1}, {2, 0x0200}});
    // The PID 0x1FFF appears at both levels for the same system, yet has to yield a single
    // ca_system_info series, with an empty ecm_pid. Of the two entries for the audio the first
    // counts: stream type 0x04 is expected in the scrape and 0x06 is expected to be absent.
    const Bytes PMT =
        PMT_with(CA_descriptor_bytes(system_b, 0x1FFF),
                 {{0x1B, video},
                  {0x04, audio,
                   CA_descriptor_bytes(system_b, ECM_a) + CA_descriptor_bytes(system_b, 0x1FFF)},
                  {0x06, audio}});
    // PMT_with's result is joined as it is, while the PAT section still has to be put in a packet.
    // The four audio packets count their continuity from 0 to 3, so they follow on without a gap.
    // In the scrape they show as 2 even and 1 reserved; the one with the transport error is in no
    // scrambling series, which the sum in expect_PIDs_agree has to allow for.
    return packet_of(0x0000, PAT) + PMT + payload_packet(audio, 0b10, 0) +
           payload_packet(audio, 0b10, 1) + payload_packet(audio, 0b01, 2) +
           packet_bytes({.PID = audio,
                         .continuity_counter = 3,
                         .transport_error_indicator = true,
                         .payload = Bytes(184, 0)}) +
           example_streams::null_packets(100);
}

std::shared_ptr<channel_snapshot> network_channel()
{
    // The stream is the example's, and the datagram figures are set by hand afterwards. This works
    // because snapshot_of returns a snapshot that can still be changed; it becomes const when put
    // among the Snapshots.
    auto channel = snapshot_of("net", example_streams::two_programs());
    channel->network = true;
    channel->datagrams = 86;
    channel->datagrams_lost = 3;
    // A quarter of a second has an exact binary form, so the scrape can be compared with the text
    // 1800000000.25 without rounding.
    channel->last_datagram_time = 1'800'000'000.25;
    return channel;
}

// Program 1 of map_streams in crypto periods of 400 ms, `periods` of them, read to the end.
std::shared_ptr<channel_snapshot> crypto_periods(const char* name, std::size_t periods)
{
    // One key number for each period, counted from 0 and so different from period to period. The
    // cast to eight bits would start again at 0 after 256 periods; the tests use ten at most.
    std::vector<std::uint8_t> keys(periods);
    for (std::size_t at = 0; at < periods; ++at) {
        keys[at] = static_cast<std::uint8_t>(at);
    }
    return snapshot_of(name, map_streams::crypto_periods(keys, keys), true);
}

struct Scrape_case {
    const char* name;
    // A function and not the snapshots themselves, so the streams of a case are built and mapped
    // when its turn comes.
    std::function<Snapshots()> channels;
    std::vector<std::string> lines;  // in the scrape, each whole
    // These leave out the value, and often the last labels, so that a series fails the test
    // whatever figure it has.
    std::vector<std::string> absent; // the start of no line of the scrape
};

// The scrape of each case holds the map's figures as the map prints them (the README shows the
// map of examples/two_programs.ts).
TEST(MetricFamilies, ShowTheFiguresOfTheMaps)
{
    // The figures fit together: 600 packets of 188 bytes are 112800 bytes. What is absent matters
    // as much. ECM PID 0x0501 has 0 sections, so it keeps its counters at 0 but has no time of a
    // last section; PID 0x0202 has 0 parity changes, so it has no crypto period; and a stream that
    // did not come from the network has no datagram series, not even at 0.
    const std::vector<Scrape_case> cases{
        {"the example at its end",
         [] { return Snapshots{snapshot_of("tv", example_streams::two_programs(), true)}; },
         {R"(ca_channel_up{channel="tv"} 0)",
          R"(ca_channel_bytes_total{channel="tv"} 112800)",
          R"(ca_channel_packets_total{channel="tv"} 600)",
          R"(ca_channel_pcr_rate_bytes_per_second{channel="tv"} 21958.375)",
          R"(ca_faults_total{channel="tv",kind="ECM_PID_without_packets"} 1)",
          R"(ca_faults_total{channel="tv",kind="ECM_not_renewed"} 0)",
          R"(ca_pid_packets_total{channel="tv",pid="0x0101",scrambling="even"} 75)",
          R"(ca_pid_packets_total{channel="tv",pid="0x0101",scrambling="odd"} 51)",
          R"(ca_pid_packets_total{channel="tv",pid="0x0abc",scrambling="clear"} 2)",
          R"(ca_pid_packets_total{channel="tv",pid="0x1fff",scrambling="clear"} 3)",
          R"(ca_sections_total{channel="tv",pid="0x0000",table="PAT"} 13)",
          R"(ca_sections_total{channel="tv",pid="0x0001",table="CAT"} 13)",
          R"(ca_sections_total{channel="tv",pid="0x0200",table="PMT"} 13)",
          R"(ca_sections_total{channel="tv",pid="0x0500",table="ECM"} 13)",
          R"(ca_sections_total{channel="tv",pid="0x0501",table="ECM"} 0)",
          R"(ca_sections_total{channel="tv",pid="0x0601",table="EMM"} 0)",
          R"(ca_section_last_timestamp_seconds{channel="tv",pid="0x0500",table="ECM"} 1800000000)",
          R"(ca_ecm_changes_total{channel="tv",pid="0x0500"} 5)",
          R"(ca_ecm_changes_total{channel="tv",pid="0x0501"} 0)",
          R"(ca_parity_changes_total{channel="tv",pid="0x0102"} 5)",
          R"(ca_parity_changes_total{channel="tv",pid="0x0202"} 0)",
          R"(ca_crypto_period_seconds{channel="tv",pid="0x0102"} 1)",
          R"(ca_program_info{channel="tv",program="1",pmt_pid="0x0100",service="Première",provider="Example Media"} 1)",
          R"(ca_program_info{channel="tv",program="2",pmt_pid="0x0200",service="Sport",provider="Example Media"} 1)",
          R"(ca_stream_info{channel="tv",program="1",pid="0x0101",stream_type="0x1b"} 1)",
          R"(ca_stream_info{channel="tv",program="1",pid="0x0102",stream_type="0x04"} 1)",
          R"(ca_stream_info{channel="tv",program="2",pid="0x0202",stream_type="0x0f"} 1)",
          R"(ca_system_info{channel="tv",program="1",ca_system_id="0x4a30",ca_system_name="DVN Holdings",ecm_pid="0x0500"} 1)",
          R"(ca_system_info{channel="tv",program="1",ca_system_id="0x0b00",ca_system_name="Conax",ecm_pid="0x0501"} 1)",
          R"(ca_monitor_build_info{version="1.2.0"} 1)"},
         {R"(ca_channel_datagrams_total{channel="tv")",
          R"(ca_section_last_timestamp_seconds{channel="tv",pid="0x0501")",
          R"(ca_crypto_period_seconds{channel="tv",pid="0x0202")",
          R"(ca_system_info{channel="tv",program="2")",
          R"(ca_sections_total{channel="tv",pid="0x0011")"}},
        {"a network channel beside a file",
         [] {
             // Both kinds of channel are in one scrape, so the datagram families do have series
             // here. The absent lines show that the choice is made channel by channel and not for
             // the family as a whole.
             return Snapshots{network_channel(), snapshot_of("file", odd_tables())};
         },
         {R"(ca_channel_up{channel="net"} 1)", R"(ca_channel_datagrams_total{channel="net"} 86)",
          R"(ca_channel_datagrams_lost_total{channel="net"} 3)",
          R"(ca_channel_last_datagram_timestamp_seconds{channel="net"} 1800000000.25)"},
         {R"(ca_channel_datagrams_total{channel="file")",
          R"(ca_channel_datagrams_lost_total{channel="file")",
          R"(ca_channel_last_datagram_timestamp_seconds{channel="file")"}},
        {"programs listed twice, CA_PIDs 0x1FFF, no SDT and no PCR",
         [] { return Snapshots{snapshot_of("odd", odd_tables())}; },
         {R"(ca_program_info{channel="odd",program="1",pmt_pid="0x0100",service="",provider=""} 1)",
          R"(ca_program_info{channel="odd",program="2",pmt_pid="0x0200",service="",provider=""} 1)",
          R"(ca_system_info{channel="odd",program="1",ca_system_id="0x0b00",ca_system_name="Conax",ecm_pid=""} 1)",
          R"(ca_system_info{channel="odd",program="1",ca_system_id="0x0b00",ca_system_name="Conax",ecm_pid="0x0500"} 1)",
          R"(ca_stream_info{channel="odd",program="1",pid="0x0102",stream_type="0x04"} 1)",
          R"(ca_pid_packets_total{channel="odd",pid="0x0102",scrambling="even"} 2)",
          R"(ca_pid_packets_total{channel="odd",pid="0x0102",scrambling="reserved"} 1)",
          R"(ca_sections_total{channel="odd",pid="0x0500",table="ECM"} 0)",
          R"(ca_parity_changes_total{channel="odd",pid="0x0102"} 0)"},
         {R"(ca_channel_pcr_rate_bytes_per_second{channel="odd")",
          R"(ca_pid_packets_total{channel="odd",pid="0x0102",scrambling="clear")",
          R"(ca_pid_packets_total{channel="odd",pid="0x0102",scrambling="odd")",
          R"(ca_system_info{channel="odd",program="2")",
          R"(ca_stream_info{channel="odd",program="2")",
          R"(ca_stream_info{channel="odd",program="1",pid="0x0102",stream_type="0x06")",
          R"(ca_crypto_period_seconds)"}},
        // A crypto period needs two parity changes; three periods have two.
        {"crypto periods",
         [] {
             // The parity changes where one period meets the next: 2 periods give 1 change and 3
             // give 2, and a period is the distance between two changes. The channels of 3 and of
             // 10 periods both have to show 0.4 seconds, so the figure does not depend on how many
             // were read.
             return Snapshots{crypto_periods("two", 2), crypto_periods("three", 3),
                              crypto_periods("ten", 10)};
         },
         {R"(ca_parity_changes_total{channel="two",pid="0x0102"} 1)",
          R"(ca_parity_changes_total{channel="three",pid="0x0102"} 2)",
          R"(ca_crypto_period_seconds{channel="three",pid="0x0102"} 0.4)",
          R"(ca_crypto_period_seconds{channel="ten",pid="0x0102"} 0.4)"},
         {R"(ca_crypto_period_seconds{channel="two")"}},
        // A channel that could not be opened: its channel's series, every fault kind at 0.
        {"a channel never read",
         [] {
             // Nothing but the name is set, so the map and the fault counts are those of a new
             // snapshot. The absent lines can stop at the opening brace, without a channel,
             // because this is the only channel in the scrape.
             auto never = std::make_shared<channel_snapshot>();
             never->name = "never";
             return Snapshots{never};
         },
         {R"(ca_channel_up{channel="never"} 0)", R"(ca_channel_bytes_total{channel="never"} 0)",
          R"(ca_channel_packets_total{channel="never"} 0)",
          R"(ca_faults_total{channel="never",kind="sync_lost"} 0)",
          R"(ca_faults_total{channel="never",kind="scrambling_stopped"} 0)"},
         {"ca_pid_packets_total{", "ca_sections_total{", "ca_program_info{",
          R"(ca_channel_pcr_rate_bytes_per_second{)"}},
    };
    for (const Scrape_case& c : cases) {
        const std::string text = scrape_text(c.channels());
        for (const std::string& line : c.lines) {
            // The line breaks on both sides make this a match of a whole line. Without the last
            // one, an expected value of 1 would also be found in a line that ends in 13.
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos)
                << c.name << ": no line " << line;
        }
        for (const std::string& start : c.absent) {
            // With the line break in front, a family's name in its HELP and TYPE lines does not
            // count as a series, since those lines start with #.
            EXPECT_EQ(text.find("\n" + start), std::string::npos)
                << c.name << ": a line starts with " << start;
        }
    }
}

// A family's series by their labels, "name=value,...", each once.
std::map<std::string, double> series_of(const MetricFamily& family)
{
    // Keys look like channel=tv,pid=0x0101,scrambling=even. The labels stay in the order the
    // family gives them, so a lookup has to name them in that order, and a change of order in
    // metric_families makes the lookups below miss.
    std::map<std::string, double> series;
    for (const prometheus::ClientMetric& metric : family.metric) {
        std::string key;
        for (const prometheus::ClientMetric::Label& label : metric.label) {
            key += (key.empty() ? "" : ",") + label.name + "=" + label.value;
        }
        // A metric has a field for each type, and the family's type says which one was filled in.
        // Whatever is not a counter is read as a gauge, which is enough for the two types in the
        // table.
        const double value =
            family.type == MetricType::Counter ? metric.counter.value : metric.gauge.value;
        // The insertion happens inside the check, so the map is filled by this very line. For
        // labels seen before, emplace keeps the first value and returns false, which is how a
        // repeated series is found.
        EXPECT_TRUE(series.emplace(key, value).second)
            << family.name << " repeats " << key << ", which fails the scrape";
    }
    return series;
}

using Families = std::map<std::string, std::map<std::string, double>>;

// The series of `family` in `families`, by their labels; none if it has none.
const std::map<std::string, double>& series_in(const Families& families, const std::string& family)
{
    // The function returns a reference, so the empty map has to outlive the call; a local one
    // would leave the caller with a dangling reference. A family that is missing and one without
    // series look the same to the caller.
    static const std::map<std::string, double> none;
    const auto found = families.find(family);
    return found == families.end() ? none : found->second;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a family and its labels, named at each call
std::optional<double> value_in(const Families& families, const std::string& family,
                               const std::string& labels)
{
    const std::map<std::string, double>& series = series_in(families, family);
    const auto found = series.find(labels);
    // An empty result means that there is no such series, which the checks have to tell apart from
    // a series at 0.
    return found == series.end() ? std::optional<double>{} : found->second;
}

std::optional<double> figure(std::uint64_t count)
{
    // Wrapped as an optional to be compared with value_in: a count of 0 then needs a series that
    // says 0, and a missing series fails. A double holds whole numbers exactly up to 2^53, far
    // above the counts here.
    return std::optional{static_cast<double>(count)};
}

// The packets of every PID add up, to the channel's too, and each crypto period is one the map
// measured.
void expect_PIDs_agree(const Families& families, const channel_snapshot& channel)
{
    const std::string of = "channel=" + channel.name;
    const ca::stream_map& map = channel.map;
    double packets = 0;
    for (const ca::mapped_PID& mapped : map.PIDs) {
        const std::string pid = of + ",pid=" + hex(mapped.PID);
        // Packets with a transport error are in none of the scrambling series, so the sum starts
        // from them. For the audio of odd_tables this gives 1 + 0 + 1 + 2 + 0 = 4, the packets on
        // that PID.
        auto on_PID = static_cast<double>(mapped.census.transport_errors);
        for (const char* scrambling : {"clear", "reserved", "even", "odd"}) {
            // A scrambling state with no packets may have no series, as clear and odd on that
            // audio, so a missing one adds 0 instead of failing.
            on_PID += value_in(families, "ca_pid_packets_total", pid + ",scrambling=" + scrambling)
                          .value_or(0);
        }
        EXPECT_EQ(on_PID, figure(ca::packets_on(map, mapped.PID))) << pid;
        packets += on_PID;
        const std::optional<double> period = value_in(families, "ca_crypto_period_seconds", pid);
        if (mapped.parity_changes.distances > 0) {
            // The period is dereferenced next, so a missing one has to stop here. The assertion
            // leaves this helper only: the caller goes on with the programs, but the remaining
            // PIDs of this channel are not checked.
            ASSERT_TRUE(period) << pid;
            // The map keeps its periods in ticks of 1/27,000,000 second and the series is in
            // seconds: 0.4 seconds are 10,800,000 ticks. The series is one figure for all the
            // periods measured, so it can be held only between the shortest and the longest.
            EXPECT_GE(*period * 27'000'000, static_cast<double>(mapped.crypto_period->min));
            EXPECT_LE(*period * 27'000'000, static_cast<double>(mapped.crypto_period->max));
        } else {
            EXPECT_FALSE(period) << pid;
        }
    }
    EXPECT_EQ(value_in(families, "ca_channel_packets_total", of), figure(map.packets));
    // Adding up over the PIDs has to give the channel's total as well, which fails if a packet is
    // missing from the PIDs or counted on two of them.
    EXPECT_EQ(packets, figure(map.packets));
}

// The programs are the map's, each stream of a program one of its elementary streams, and each
// ECM PID of a CA system one of its PIDs, with its sections and changes.
void expect_programs_agree(const Families& families, const channel_snapshot& channel)
{
    const std::string of = "channel=" + channel.name;
    const ca::stream_map& map = channel.map;
    // A set, because the map may list a program twice, as in odd_tables, while the scrape shows it
    // once. It cannot hide a repeated series, which series_of has reported by then.
    std::set<std::string> programs;
    for (const ca::mapped_program& program : map.programs) {
        programs.insert(std::to_string(program.program_number));
    }
    std::set<std::string> listed;
    for (const auto& [labels, info] : series_in(families, "ca_program_info")) {
        // The comma ends the channel's name, so a channel does not take in the series of another
        // whose name merely starts with its own.
        if (labels.starts_with(of + ",")) {
            // The 9 is the length of ",program=". In channel=tv,program=1,pmt_pid=0x0100 the
            // channel takes 10 characters, the number starts at 19 and ",pmt_pid" at 20, which
            // leaves 20 - 10 - 9 = 1 character, the "1".
            listed.insert(labels.substr(of.size() + 9, labels.find(",pmt_pid") - of.size() - 9));
            EXPECT_EQ(info, 1);
        }
    }
    EXPECT_EQ(listed, programs);
    for (const auto& [labels, info] : series_in(families, "ca_stream_info")) {
        const std::size_t pid = labels.find(",pid=0x");
        if (labels.starts_with(of + ",")) {
            // Skipping the 5 characters of ",pid=" leaves text such as 0x0102,stream_type=0x04. In
            // base 16 stoul accepts the 0x and stops at the comma, so the labels that follow do no
            // harm.
            const ca::mapped_PID* mapped = ca::mapped_PID_of(
                map, static_cast<std::uint16_t>(std::stoul(labels.substr(pid + 5), nullptr, 16)));
            ASSERT_NE(mapped, nullptr) << labels;
            // The roles are bits, and a PID may have others besides this one, so the bit is tested
            // and not the whole value.
            EXPECT_NE(mapped->roles & static_cast<std::uint16_t>(ca::PID_role::ES), 0) << labels;
        }
    }
    for (const auto& [labels, info] : series_in(families, "ca_system_info")) {
        // A CA system without an ECM PID has an empty label, in which "0x" is not found. Such
        // series are passed over below, as they have no PID to look up in the map.
        const std::size_t ECM_PID = labels.find(",ecm_pid=0x");
        if (!labels.starts_with(of + ",") || ECM_PID == std::string::npos) {
            continue;
        }
        const auto PID =
            static_cast<std::uint16_t>(std::stoul(labels.substr(ECM_PID + 9), nullptr, 16));
        const ca::mapped_PID* mapped = ca::mapped_PID_of(map, PID);
        ASSERT_NE(mapped, nullptr) << labels;
        const std::string pid = of + ",pid=" + hex(PID);
        // The ECM series have to exist even for a PID on which no section came: its count is 0,
        // and a missing series is not equal to that.
        EXPECT_EQ(value_in(families, "ca_sections_total", pid + ",table=ECM"),
                  figure(mapped->sections.count));
        EXPECT_EQ(value_in(families, "ca_ecm_changes_total", pid), figure(mapped->ECM_changes));
    }
}

// Each family agrees with the maps of the snapshots, whatever the stream: every fault kind is
// there with its count, the PIDs' packets add up, the programs and their CA systems are the map's,
// and the crypto period is one the map measured.
TEST(MetricFamilies, AgreeWithTheirMaps)
{
    // The names have to differ, because the series are found by channel name; two channels with
    // one name would also give repeated labels. Together the streams cover a channel at its end
    // and one still read, odd tables, faults, measured periods and the network.
    const Snapshots channels{
        snapshot_of("tv", example_streams::two_programs(), true),
        snapshot_of("live", example_streams::two_programs()),
        snapshot_of("odd", odd_tables()),
        snapshot_of("alarms", map_streams::alarms_while_reading()),
        crypto_periods("periods", 10),
        network_channel(),
    };
    Families families;
    for (const MetricFamily& family : ca_programs::metric_families(channels, "1.2.0")) {
        // All channels go through series_of together, so repeated labels are found across channels
        // too, not just within one.
        families[family.name] = series_of(family);
    }
    for (const std::shared_ptr<const channel_snapshot>& channel : channels) {
        // The helpers report labels or bare figures, so the trace adds to their failures which
        // channel was being checked.
        SCOPED_TRACE(channel->name);
        // The kinds come from the library's own table, so a kind added there is expected in the
        // scrape without a change here. Those with a count of 0 are checked as well.
        for (const ca::fault_kind_row& row : ca::fault_kinds) {
            EXPECT_EQ(value_in(families, "ca_faults_total",
                               "channel=" + channel->name + ",kind=" + std::string{row.name}),
                      figure(channel->faults.faults.at(static_cast<std::size_t>(row.kind))));
        }
        expect_PIDs_agree(families, *channel);
        expect_programs_agree(families, *channel);
    }
}

// A service name may hold any character: the text format escapes a quotation mark, a backslash
// and a line break in a label's value, and nothing else.
TEST(MetricFamilies, EscapeLabelValues)
{
    using namespace map_streams;
    // 0x8A is the default table's line break.
    const Bytes name = text_bytes(R"(say "hi" \ now)") + Bytes{0x8A} + text_bytes("later");
    // The provider holds a tab, which the text format does not escape: it has to arrive in the
    // label as the byte itself.
    const Bytes SDT =
        SDT_section({{1, service_descriptor_bytes(0x01, text_bytes("Tab\there"), name)}});
    const std::string text =
        scrape_text({snapshot_of("quoted", the_PAT() + the_PMT() + packet_of(0x0011, SDT), true)});
    // In the raw strings a backslash is a plain character, so \n here is the two characters of the
    // escape and not a line break. The tab is a real one and needs an ordinary literal between the
    // raw ones.
    EXPECT_NE(text.find(R"(ca_program_info{channel="quoted",program="1",pmt_pid="0x0100",)"
                        R"(service="say \"hi\" \\ now\nlater",provider="Tab)"
                        "\t"
                        R"(here"} 1)"),
              std::string::npos)
        << text;
}

TEST(MetricFamilies, ListTheChannelsInTheOrderGiven)
{
    // The null pointer stands between two channels to show that it is passed over without ending
    // the list. The names are in reverse alphabetical order, so sorting by name would be noticed.
    const Snapshots channels{snapshot_of("b", example_streams::two_programs()), nullptr,
                             snapshot_of("a", odd_tables())};
    const std::vector<MetricFamily> families = ca_programs::metric_families(channels, "1.2.0");
    // The first family, ca_channel_up, has one series for each channel, so three entries with one
    // null give two. The assertion also guards the indexing that follows.
    ASSERT_EQ(families[0].metric.size(), 2U);
    EXPECT_EQ(families[0].metric[0].label[0].value, "b");
    EXPECT_EQ(families[0].metric[1].label[0].value, "a");
}

} // namespace
