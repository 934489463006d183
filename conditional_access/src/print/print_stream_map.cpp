// The map printed for people.
#include "names/utf8_sequence.hpp"
#include "print/map_printing.hpp"

#include <conditional_access/ca_system_names.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/service_description_section.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace conditional_access {

namespace {

using namespace map_printing;

// "12.345 s from the PCRs", or what its absence means: the figures and checks in time all need
// the PCRs, and a reader must not take their silence for a clean stream.
void print_duration(const std::optional<std::uint64_t>& duration, std::FILE* out)
{
    if (!duration) {
        std::fputs("unknown (no PID with two PCRs: nothing timed or checked in time)", out);
        return;
    }
    const std::uint64_t milliseconds = *duration / 27'000;
    std::fprintf(out, "%llu.%03llu s from the PCRs",
                 static_cast<unsigned long long>(milliseconds / 1000),
                 static_cast<unsigned long long>(milliseconds % 1000));
}

// "1 packet", "2 packets": `count` and its noun, which agree in number.
void print_count(std::uint64_t count, const char* noun, std::FILE* out)
{
    std::fprintf(out, "%llu %s%s", static_cast<unsigned long long>(count), noun,
                 count == 1 ? "" : "s");
}

// "0x0500 (Viaccess)", or "0x4242" for a CA system the library does not know.
void print_CA_system_ID(std::uint16_t CA_system_ID, std::FILE* out)
{
    std::fprintf(out, "0x%04x", unsigned{CA_system_ID});
    const std::string_view name = CA_system_name(CA_system_ID);
    if (!name.empty()) {
        std::fprintf(out, " (%.*s)", static_cast<int>(name.size()), name.data());
    }
}

// "0x0101 (257)"
void print_program_number(std::uint16_t program_number, std::FILE* out)
{
    std::fprintf(out, "0x%04x (%u)", unsigned{program_number}, unsigned{program_number});
}

// A name (well-formed UTF-8) in double quotes on one line: a line break as a space, another
// control character, C0, DEL or C1 (U+0080-U+009F, whose CSI U+009B a terminal may obey), as
// U+FFFD, so that no byte of a stream moves or recolours a terminal.
void print_quoted_name(std::string_view name, std::FILE* out)
{
    std::fputc('"', out);
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto code = static_cast<unsigned char>(name[at]);
        const bool C1 = code == 0xC2 && at + 1 < name.size() &&
                        static_cast<unsigned char>(name[at + 1]) <= 0x9F;
        if (name[at] == '\n') {
            std::fputc(' ', out);
        } else if (code < 0x20 || code == 0x7F || C1) {
            std::fwrite(utf8::replacement_character.data(), 1, utf8::replacement_character.size(),
                        out);
            if (C1) {
                ++at; // both bytes of U+0080-U+009F
            }
        } else {
            std::fputc(name[at], out);
        }
    }
    std::fputc('"', out);
}

// "100.000" milliseconds, to the microsecond, from ticks of 27 MHz.
void print_milliseconds(std::uint64_t ticks, std::FILE* out)
{
    std::fprintf(out, "%llu.%03llu", static_cast<unsigned long long>(ticks / 27'000),
                 static_cast<unsigned long long>(ticks % 27'000 / 27));
}

// "6 sections every 999.000/1000.000/1001.000 ms (min/mean/max)": `count` events named
// `what` ("section", "PCR", "parity change"), then `figure` after `label` ("every", ", crypto
// period"); with no figure but two events or more, `unknown` instead (", interval unknown").
// NOLINTBEGIN(bugprone-easily-swappable-parameters): words named at each call
void print_events(std::uint64_t count, const char* what, const std::optional<interval>& figure,
                  const char* label, const char* unknown, std::FILE* out)
// NOLINTEND(bugprone-easily-swappable-parameters)
{
    print_count(count, what, out);
    if (figure) {
        std::fprintf(out, "%s ", label);
        print_milliseconds(figure->min, out);
        std::fputc('/', out);
        print_milliseconds(figure->mean, out);
        std::fputc('/', out);
        print_milliseconds(figure->max, out);
        std::fputs(" ms (min/mean/max)", out);
    } else if (count >= 2) {
        std::fputs(unknown, out);
    }
}

// The PCRs of a PID, as print_events gives them.
void print_PCRs(const mapped_PID& mapped, std::FILE* out)
{
    print_events(mapped.clock.PCRs, "PCR", mapped.PCR_interval, " every",
                 ", none within 100 ms of the one before", out);
}

// The clear PES starts with a PTS of a PID, as print_events gives them.
void print_PTSs(const mapped_PID& mapped, std::FILE* out)
{
    print_events(mapped.PTS_starts.count, "PTS", mapped.PTS_interval, " every",
                 ", interval unknown", out);
}

// The sections of a PID, as print_events gives them; none for a PID without packets (nullptr).
void print_PID_sections(const mapped_PID* mapped, std::FILE* out)
{
    print_events(mapped == nullptr ? 0 : mapped->sections.count, "section",
                 mapped == nullptr ? std::nullopt : mapped->section_interval, " every",
                 ", interval unknown", out);
}

// The parity changes of a PID and its crypto period, as print_events gives them.
void print_parity_changes(const mapped_PID& mapped, std::FILE* out)
{
    print_events(mapped.parity_changes.count, "parity change", mapped.crypto_period,
                 ", crypto period", ", crypto period unknown", out);
}

// The sections of `PID` after a comma.
void print_sections(const stream_map& map, std::uint16_t PID, std::FILE* out)
{
    std::fputs(", ", out);
    print_PID_sections(mapped_PID_of(map, PID), out);
}

// "  ECM PID 0x0500, CA_system_ID 0x0500 (Viaccess), LEVEL, private_data 01ff: 60 packets,
// SECTIONS" and, for an ECM PID, ", 5 changes"; a CA_PID of 0x1FFF says that the system has no
// ECMs (or EMMs) and counts nothing. `role` is PID_role::ECM or PID_role::EMM.
void print_CA_line(const stream_map& map, PID_role role, const CA_system& system, const char* level,
                   std::FILE* out)
{
    const std::string_view kind = PID_role_name(role);
    const int kind_length = static_cast<int>(kind.size());
    std::fprintf(out, "  %.*s PID 0x%04x, CA_system_ID ", kind_length, kind.data(),
                 unsigned{system.CA_PID});
    print_CA_system_ID(system.CA_system_ID, out);
    std::fputs(level, out);
    if (!system.private_data.empty()) {
        std::fputs(", private_data ", out);
        print_hex_bytes(system.private_data, out);
    }
    if (system.CA_PID == null_PID) {
        std::fprintf(out, ": none, 0x1fff meaning no %.*s\n", kind_length, kind.data());
        return;
    }
    std::fputs(": ", out);
    print_count(packets_on(map, system.CA_PID), "packet", out);
    print_sections(map, system.CA_PID, out);
    if (role == PID_role::ECM) {
        const mapped_PID* mapped = mapped_PID_of(map, system.CA_PID);
        std::fputs(", ", out);
        print_count(mapped == nullptr ? 0 : mapped->ECM_changes, "change", out);
    }
    std::fputc('\n', out);
}

// "stream: 188-byte packets, 112800 bytes, 600 packets, duration 5.000 s from the PCRs, bitrate
// 175667 bit/s"
void print_stream_line(const stream_map& map, std::FILE* out)
{
    if (map.format == packet_format::automatic) {
        std::fputs("stream: packet size not yet told, ", out);
    } else {
        std::fprintf(out, "stream: %zu-byte packets, ", unit_size(map.format));
    }
    print_count(map.bytes, "byte", out);
    std::fputs(", ", out);
    if (map.skipped > 0) {
        // Most of an input skipped is seldom a damaged stream.
        std::fprintf(out, "%llu skipped%s, ", static_cast<unsigned long long>(map.skipped),
                     map.skipped > map.bytes / 2
                         ? " (not a transport stream, or another packet size?)"
                         : "");
    }
    print_count(map.packets, "packet", out);
    std::fputs(", duration ", out);
    print_duration(map.duration, out);
    if (map.bitrate) {
        std::fprintf(out, ", bitrate %llu bit/s", static_cast<unsigned long long>(*map.bitrate));
    } else {
        std::fputs(", bitrate unknown", out);
    }
    if (map.time_base_PID) {
        std::fprintf(out, ", time base PID 0x%04x", unsigned{*map.time_base_PID});
    }
    std::fputc('\n', out);
}

// "PAT: transport_stream_id 0x0421, version_number 3, network_PID 0x0010, 2 programs, SECTIONS"
void print_PAT_line(const stream_map& map, std::FILE* out)
{
    if (!map.PAT) {
        std::fputs("PAT: none\n", out);
        return;
    }
    std::fprintf(out, "PAT: transport_stream_id 0x%04x, version_number %u",
                 unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
    for (const program_association& program : map.PAT->programs) {
        if (program.program_number == 0) {
            std::fprintf(out, ", network_PID 0x%04x", unsigned{program.PID});
        }
    }
    std::fputs(", ", out);
    print_count(map.programs.size(), "program", out);
    print_sections(map, program_association_PID, out);
    std::fputc('\n', out);
}

// "CAT: version_number 2, SECTIONS", then its EMM lines.
void print_CAT_lines(const stream_map& map, std::FILE* out)
{
    if (!map.CAT) {
        std::fputs("CAT: none\n", out);
        return;
    }
    std::fprintf(out, "CAT: version_number %u", unsigned{map.CAT->version_number});
    print_sections(map, ca_section_PID, out);
    std::fputc('\n', out);
    for (const CA_system& system : map.CAT->CA) {
        print_CA_line(map, PID_role::EMM, system, "", out);
    }
}

// "SDT: transport_stream_id 0x0421, original_network_id 0x0001, version_number 7"
void print_SDT_line(const stream_map& map, std::FILE* out)
{
    if (!map.SDT) {
        std::fputs("SDT: none\n", out);
        return;
    }
    std::fprintf(out,
                 "SDT: transport_stream_id 0x%04x, original_network_id 0x%04x, version_number %u",
                 unsigned{map.SDT->transport_stream_id}, unsigned{map.SDT->original_network_id},
                 unsigned{map.SDT->version_number});
    print_sections(map, service_description_PID, out);
    std::fputc('\n', out);
}

// The CA systems of a stream, each once, in the order they first come (program level first),
// with the ECM PIDs each of its CA descriptors gives, each once; a CA_PID of 0x1FFF is no ECM
// PID, and a system that has only that has none.
std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>>
CA_systems_of(const program_map_table& PMT, const mapped_stream& stream)
{
    std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> systems;
    for (const std::vector<CA_system>* descriptors : {&PMT.CA, &stream.CA}) {
        for (const CA_system& system : *descriptors) {
            auto at = std::find_if(systems.begin(), systems.end(), [&](const auto& known) {
                return known.first == system.CA_system_ID;
            });
            if (at == systems.end()) {
                systems.push_back({system.CA_system_ID, {}});
                at = systems.end() - 1;
            }
            std::vector<std::uint16_t>& PIDs = at->second;
            if (system.CA_PID != null_PID &&
                std::find(PIDs.begin(), PIDs.end(), system.CA_PID) == PIDs.end()) {
                PIDs.push_back(system.CA_PID);
            }
        }
    }
    return systems;
}

// "  stream 0x0101, stream_type 0x1b (AVC video): 51 packets, 0 clear, 30 even, 21 odd; CA
// systems 0x0500 (Viaccess) with ECM PID 0x0600, 0x1811 (Nagravision) with ECM PIDs 0x0601 0x0602"
void print_stream_line(const stream_map& map, const program_map_table& PMT,
                       const mapped_stream& stream, std::FILE* out)
{
    const mapped_PID* mapped = mapped_PID_of(map, stream.elementary_PID);
    const PID_census& counts = mapped == nullptr ? PID_census{} : mapped->census;
    std::fprintf(out, "  stream 0x%04x, stream_type 0x%02x", unsigned{stream.elementary_PID},
                 unsigned{stream.stream_type});
    if (!stream.kind.empty()) {
        std::fprintf(out, " (%.*s)", static_cast<int>(stream.kind.size()), stream.kind.data());
    }
    std::fputs(": ", out);
    print_count(packets_of(counts), "packet", out);
    std::fprintf(out, ", %llu clear, %llu even, %llu odd; CA systems",
                 static_cast<unsigned long long>(counts.scrambling_control[0]),
                 static_cast<unsigned long long>(counts.scrambling_control[2]),
                 static_cast<unsigned long long>(counts.scrambling_control[3]));
    if (PMT.CA.empty() && stream.CA.empty()) {
        std::fputs(" none", out);
    }
    const char* between = " ";
    for (const auto& [CA_system_ID, ECM_PIDs] : CA_systems_of(PMT, stream)) {
        std::fputs(between, out);
        print_CA_system_ID(CA_system_ID, out);
        if (ECM_PIDs.empty()) {
            std::fputs(" with no ECM PID", out);
        } else {
            std::fprintf(out, " with ECM PID%s", ECM_PIDs.size() == 1 ? "" : "s");
        }
        for (const std::uint16_t PID : ECM_PIDs) {
            std::fprintf(out, " 0x%04x", unsigned{PID});
        }
        between = ", ";
    }
    if (mapped != nullptr && (mapped->census.first_scrambled != no_offset)) {
        std::fputs("; ", out);
        print_parity_changes(*mapped, out);
    }
    if (mapped != nullptr && mapped->PTS_starts.count > 0) {
        std::fputs("; ", out);
        print_PTSs(*mapped, out);
    }
    std::fputc('\n', out);
}

// The program's line, its ECM lines (program level, then each stream's), its stream lines.
void print_program(const stream_map& map, const mapped_program& program, std::FILE* out)
{
    std::fputs("program ", out);
    print_program_number(program.program_number, out);
    if (program.service) {
        std::fputc(' ', out);
        print_quoted_name(program.service->service_name, out);
        std::fputs(" from ", out);
        print_quoted_name(program.service->provider_name, out);
    }
    std::fprintf(out, ": PMT PID 0x%04x", unsigned{program.program_map_PID});
    if (!program.PMT) {
        std::fputs(", no PMT\n", out);
        return;
    }
    const program_map_table& PMT = *program.PMT;
    std::fprintf(out, ", version_number %u", unsigned{PMT.version_number});
    print_sections(map, program.program_map_PID, out);
    std::fprintf(out, "; PCR_PID 0x%04x", unsigned{PMT.PCR_PID});
    if (const mapped_PID* PCRs = mapped_PID_of(map, PMT.PCR_PID); PCRs != nullptr) {
        std::fputs(", ", out);
        print_PCRs(*PCRs, out);
    }
    std::fputc('\n', out);
    for (const CA_system& system : PMT.CA) {
        print_CA_line(map, PID_role::ECM, system, ", program level", out);
    }
    for (const mapped_stream& stream : PMT.streams) {
        std::array<char, 32> level{};
        std::snprintf(level.data(), level.size(), ", stream 0x%04x",
                      unsigned{stream.elementary_PID});
        for (const CA_system& system : stream.CA) {
            print_CA_line(map, PID_role::ECM, system, level.data(), out);
        }
    }
    for (const mapped_stream& stream : PMT.streams) {
        print_stream_line(map, PMT, stream, out);
    }
}

// For each PID whose figures in time the lines above leave out (PCRs off a PCR_PID, sections off
// the PIDs of tables, ECMs and EMMs, parity changes off the elementary streams, ECM changes off
// the ECM PIDs), a line with them: "  0x0abc: 3 PCRs every 40.000/40.000/40.000 ms (min/mean/max)".
void print_other_PIDs_in_time(const stream_map& map, std::FILE* out)
{
    const auto has = [](const mapped_PID& mapped, PID_role role) {
        return (mapped.roles & bit(role)) != 0;
    };
    bool first = true;
    for (const mapped_PID& mapped : map.PIDs) {
        const bool PCRs = mapped.clock.PCRs > 0 && !has(mapped, PID_role::PCR);
        const bool on_the_SDT_line = map.SDT && mapped.PID == service_description_PID;
        const bool sections = mapped.sections.count > 0 && !has(mapped, PID_role::PAT) &&
                              !has(mapped, PID_role::CAT) && !has(mapped, PID_role::PMT) &&
                              !has(mapped, PID_role::ECM) && !has(mapped, PID_role::EMM) &&
                              !on_the_SDT_line;
        const bool parity = mapped.parity_changes.count > 0 && !has(mapped, PID_role::ES);
        const bool PTSs = mapped.PTS_starts.count > 0 && !has(mapped, PID_role::ES);
        const bool ECMs = mapped.ECM_changes > 0 && !has(mapped, PID_role::ECM);
        if (!PCRs && !sections && !parity && !PTSs && !ECMs) {
            continue;
        }
        if (first) {
            std::fputs("PCRs, sections and changes the lines above leave out:\n", out);
            first = false;
        }
        std::fprintf(out, "  0x%04x:", unsigned{mapped.PID});
        const char* between = " ";
        if (PCRs) {
            std::fputs(between, out);
            print_PCRs(mapped, out);
            between = "; ";
        }
        if (sections) {
            std::fputs(between, out);
            print_PID_sections(&mapped, out);
            between = "; ";
        }
        if (parity) {
            std::fputs(between, out);
            print_parity_changes(mapped, out);
            between = "; ";
        }
        if (PTSs) {
            std::fputs(between, out);
            print_PTSs(mapped, out);
            between = "; ";
        }
        if (ECMs) {
            std::fputs(between, out);
            print_count(mapped.ECM_changes, "ECM change", out);
        }
        std::fputc('\n', out);
    }
}

void print_PID_table(const stream_map& map, std::FILE* out)
{
    std::fputs(
        "PID     packets  transport_errors    clear  reserved     even      odd     bitrate  "
        "roles\n",
        out);
    for (const mapped_PID& mapped : map.PIDs) {
        const std::array<unsigned long long, 6> counts = counts_of(mapped.census);
        std::fprintf(out, "0x%04x %8llu %17llu %8llu %9llu %8llu %8llu ", unsigned{mapped.PID},
                     counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
        if (mapped.bitrate) {
            std::fprintf(out, "%11llu  ", static_cast<unsigned long long>(*mapped.bitrate));
        } else {
            std::fputs("          -  ", out);
        }
        if (!print_roles(mapped.roles, " ", "", out)) {
            std::fputc('-', out);
        }
        std::fputc('\n', out);
    }
}

} // namespace

void print_stream_map(const stream_map& map, std::FILE* out)
{
    print_stream_line(map, out);
    print_PAT_line(map, out);
    print_CAT_lines(map, out);
    print_SDT_line(map, out);
    for (const mapped_program& program : map.programs) {
        print_program(map, program, out);
    }
    if (!map.unlisted_programs.empty()) {
        std::fputs("programs no PAT lists:\n", out);
        for (const mapped_program& program : map.unlisted_programs) {
            print_program(map, program, out);
        }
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
    print_other_PIDs_in_time(map, out);
    print_PID_table(map, out);
}

void print_fault_summary(const fault_summary& summary, std::FILE* out)
{
    if (summary.kinds_counted == 0) {
        return;
    }
    std::fputs("faults:", out);
    for (std::size_t at = 0; at < summary.kinds_counted; ++at) {
        const fault_kind kind = summary.kinds[at];
        const std::string_view name = fault_kind_name(kind);
        std::fprintf(
            out, "%s %llu %.*s", at == 0 ? "" : ",",
            static_cast<unsigned long long>(summary.faults[static_cast<std::size_t>(kind)]),
            static_cast<int>(name.size()), name.data());
    }
    std::fputc('\n', out);
}

} // namespace conditional_access
