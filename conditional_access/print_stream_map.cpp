// The map printed for people.
#include "map_printing.hpp"

#include <conditional_access/ca_system_names.hpp>
#include <conditional_access/print_stream_map.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace conditional_access {

namespace {

using namespace map_printing;

// "12.345 s", or "unknown".
void print_duration(const std::optional<std::uint64_t>& duration, std::FILE* out)
{
    if (!duration) {
        std::fputs("unknown", out);
        return;
    }
    const std::uint64_t milliseconds = *duration / 27'000;
    std::fprintf(out, "%llu.%03llu s", static_cast<unsigned long long>(milliseconds / 1000),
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

// A name in double quotes on one line: a line break as a space, another control character as
// U+FFFD, so that no byte of a stream moves or recolours a terminal.
void print_quoted_name(std::string_view name, std::FILE* out)
{
    std::fputc('"', out);
    for (const char character : name) {
        const auto code = static_cast<unsigned char>(character);
        if (character == '\n') {
            std::fputc(' ', out);
        } else if (code < 0x20 || code == 0x7F) {
            std::fputs("\xEF\xBF\xBD", out);
        } else {
            std::fputc(character, out);
        }
    }
    std::fputc('"', out);
}

// "  ECM PID 0x0500, CA_system_ID 0x0500 (Viaccess), LEVEL, private_data 01ff: 60 packets"; a
// CA_PID of 0x1FFF says that the system has no ECMs (or EMMs) and counts nothing.
void print_CA_line(const stream_map& map, const char* kind, const CA_system& system,
                   const char* level, std::FILE* out)
{
    std::fprintf(out, "  %s PID 0x%04x, CA_system_ID ", kind, unsigned{system.CA_PID});
    print_CA_system_ID(system.CA_system_ID, out);
    std::fputs(level, out);
    if (!system.private_data.empty()) {
        std::fputs(", private_data ", out);
        print_hex_bytes(system.private_data, out);
    }
    if (system.CA_PID == null_PID) {
        std::fprintf(out, ": none, 0x1fff meaning no %s\n", kind);
        return;
    }
    std::fputs(": ", out);
    print_count(packets_on(map, system.CA_PID), "packet", out);
    std::fputc('\n', out);
}

void print_stream_and_tables(const stream_map& map, std::FILE* out)
{
    std::fprintf(out, "stream: %zu-byte packets, ", unit_size(map.format));
    print_count(map.bytes, "byte", out);
    std::fputs(", ", out);
    print_count(map.packets, "packet", out);
    std::fputs(", duration ", out);
    print_duration(map.duration, out);
    std::fputc('\n', out);
    if (map.PAT) {
        std::fprintf(out, "PAT: transport_stream_id 0x%04x, version_number %u",
                     unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
        for (const program_association& program : map.PAT->programs) {
            if (program.program_number == 0) {
                std::fprintf(out, ", network_PID 0x%04x", unsigned{program.PID});
            }
        }
        std::fputs(", ", out);
        print_count(map.programs.size(), "program", out);
        std::fputc('\n', out);
    } else {
        std::fputs("PAT: none\n", out);
    }
    if (map.CAT) {
        std::fprintf(out, "CAT: version_number %u\n", unsigned{map.CAT->version_number});
        for (const CA_system& system : map.CAT->CA) {
            print_CA_line(map, "EMM", system, "", out);
        }
    } else {
        std::fputs("CAT: none\n", out);
    }
    if (map.SDT) {
        std::fprintf(out,
                     "SDT: transport_stream_id 0x%04x, original_network_id 0x%04x, "
                     "version_number %u\n",
                     unsigned{map.SDT->transport_stream_id}, unsigned{map.SDT->original_network_id},
                     unsigned{map.SDT->version_number});
    } else {
        std::fputs("SDT: none\n", out);
    }
}

// The CA systems of a stream, each once, in the order they first come (program level first),
// with the ECM PIDs each of its CA descriptors gives, each once.
std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>>
CA_systems_of(const program_map_table& PMT, const mapped_stream& stream)
{
    std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> systems;
    for (const std::vector<CA_system>* descriptors : {&PMT.CA, &stream.CA}) {
        for (const CA_system& system : *descriptors) {
            auto at = systems.begin();
            while (at != systems.end() && at->first != system.CA_system_ID) {
                ++at;
            }
            if (at == systems.end()) {
                systems.push_back({system.CA_system_ID, {}});
                at = systems.end() - 1;
            }
            std::vector<std::uint16_t>& PIDs = at->second;
            if (std::find(PIDs.begin(), PIDs.end(), system.CA_PID) == PIDs.end()) {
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
        // A CA_PID of 0x1FFF is no ECM PID.
        const auto ECM_PID_count = static_cast<std::size_t>(std::count_if(
            ECM_PIDs.begin(), ECM_PIDs.end(), [](std::uint16_t PID) { return PID != null_PID; }));
        if (ECM_PID_count == 0) {
            std::fputs(" with no ECM PID", out);
        } else {
            std::fprintf(out, " with ECM PID%s", ECM_PID_count == 1 ? "" : "s");
        }
        for (const std::uint16_t PID : ECM_PIDs) {
            if (PID != null_PID) {
                std::fprintf(out, " 0x%04x", unsigned{PID});
            }
        }
        between = ", ";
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
    std::fprintf(out, ", version_number %u, PCR_PID 0x%04x\n", unsigned{PMT.version_number},
                 unsigned{PMT.PCR_PID});
    for (const CA_system& system : PMT.CA) {
        print_CA_line(map, "ECM", system, ", program level", out);
    }
    for (const mapped_stream& stream : PMT.streams) {
        std::array<char, 32> level{};
        std::snprintf(level.data(), level.size(), ", stream 0x%04x",
                      unsigned{stream.elementary_PID});
        for (const CA_system& system : stream.CA) {
            print_CA_line(map, "ECM", system, level.data(), out);
        }
    }
    for (const mapped_stream& stream : PMT.streams) {
        print_stream_line(map, PMT, stream, out);
    }
}

void print_PID_table(const stream_map& map, std::FILE* out)
{
    std::fputs("PID     packets  transport_errors    clear  reserved     even      odd  roles\n",
               out);
    for (const mapped_PID& mapped : map.PIDs) {
        const std::array<unsigned long long, 6> counts = counts_of(mapped.census);
        std::fprintf(out, "0x%04x %8llu %17llu %8llu %9llu %8llu %8llu  ", unsigned{mapped.PID},
                     counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
        if (!print_roles(mapped.roles, " ", "", out)) {
            std::fputc('-', out);
        }
        std::fputc('\n', out);
    }
}

} // namespace

void print_stream_map(const stream_map& map, std::FILE* out)
{
    print_stream_and_tables(map, out);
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
    print_PID_table(map, out);
}

} // namespace conditional_access
