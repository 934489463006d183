// The map printed for people.
#include "map_printing.hpp"

#include <conditional_access/print_stream_map.hpp>

#include <array>
#include <cstdint>
#include <cstdio>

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
    // The duration counts ticks of 27 MHz, 27,000 to the millisecond. 333,315,000 ticks give
    // 12,345 ms, printed as 12.345 s; a remainder below one millisecond is dropped, not rounded.
    const std::uint64_t milliseconds = *duration / 27'000;
    // The three-digit padding keeps the fraction right: 1,005 ms prints as 1.005 and not as 1.5.
    // The casts make the arguments match %llu whatever type std::uint64_t is on the platform.
    std::fprintf(out, "%llu.%03llu s", static_cast<unsigned long long>(milliseconds / 1000),
                 static_cast<unsigned long long>(milliseconds % 1000));
}

// "  ECM PID 0x0500, CA_system_ID 0x4a30, LEVEL, private_data 01ff: 60 packets"
void print_CA_line(const stream_map& map, const char* kind, const CA_system& system,
                   const char* level, std::FILE* out)
{
    // `level` follows the CA_system_ID with nothing between, so a caller that passes text must
    // begin it with its own comma and space; the CAT's lines pass an empty string.
    std::fprintf(out, "  %s PID 0x%04x, CA_system_ID 0x%04x%s", kind, unsigned{system.CA_PID},
                 unsigned{system.CA_system_ID}, level);
    if (!system.private_data.empty()) {
        std::fputs(", private_data ", out);
        print_hex_bytes(system.private_data, out);
    }
    // The count belongs to the PID, not to the descriptor: two CA systems that share a CA_PID both
    // show the same packets, so these lines must not be summed.
    std::fprintf(out, ": %llu packets\n",
                 static_cast<unsigned long long>(packets_on(map, system.CA_PID)));
}

void print_stream_and_tables(const stream_map& map, std::FILE* out)
{
    // While the format is still automatic there is no packet size to show, so unit_size is asked
    // only once a format is settled.
    if (map.format == packet_format::automatic) {
        std::fputs("stream: packet size not yet told", out);
    } else {
        std::fprintf(out, "stream: %zu-byte packets", unit_size(map.format));
    }
    std::fprintf(out, ", %llu bytes, %llu packets, duration ",
                 static_cast<unsigned long long>(map.bytes),
                 static_cast<unsigned long long>(map.packets));
    print_duration(map.duration, out);
    std::fputc('\n', out);
    if (map.PAT) {
        std::fprintf(out, "PAT: transport_stream_id 0x%04x, version_number %u",
                     unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
        // In a PAT, program_number 0 gives the network PID instead of a PMT PID, so such an entry
        // is named here and not as a program.
        for (const program_association& program : map.PAT->programs) {
            if (program.program_number == 0) {
                std::fprintf(out, ", network_PID 0x%04x", unsigned{program.PID});
            }
        }
        // This counts map.programs, the list that print_stream_map walks, and not the PAT's own
        // entries, which can include the network PID.
        std::fprintf(out, ", %zu programs\n", map.programs.size());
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
}

// "  stream 0x0101, stream_type 0x1b: 51 packets, 0 clear, 30 even, 21 odd; CA systems 0x4a30"
void print_stream_line(const stream_map& map, const program_map_table& PMT,
                       const mapped_stream& stream, std::FILE* out)
{
    const mapped_PID* mapped = mapped_PID_of(map, stream.elementary_PID);
    // A PMT can list a stream that had no packet, and then an empty census stands in. The
    // conditional yields a temporary in both cases, which the reference keeps alive to the end of
    // the function.
    const PID_census& counts = mapped == nullptr ? PID_census{} : mapped->census;
    // The indexes are transport_scrambling_control values: 0 clear, 2 even, 3 odd. Value 1,
    // reserved, is left out here, so the three figures can add up to less than the packet count;
    // the PID table shows it.
    std::fprintf(out,
                 "  stream 0x%04x, stream_type 0x%02x: %llu packets, %llu clear, %llu even, %llu "
                 "odd; CA systems",
                 unsigned{stream.elementary_PID}, unsigned{stream.stream_type},
                 static_cast<unsigned long long>(packets_of(counts)),
                 static_cast<unsigned long long>(counts.scrambling_control[0]),
                 static_cast<unsigned long long>(counts.scrambling_control[2]),
                 static_cast<unsigned long long>(counts.scrambling_control[3]));
    if (PMT.CA.empty() && stream.CA.empty()) {
        std::fputs(" none", out);
    }
    // Program-level systems come first because they apply to each stream of the program. Repeats
    // are kept: a system given at both levels appears twice.
    for (const std::vector<CA_system>* systems : {&PMT.CA, &stream.CA}) {
        for (const CA_system& system : *systems) {
            std::fprintf(out, " 0x%04x", unsigned{system.CA_system_ID});
        }
    }
    std::fputc('\n', out);
}

// The program's line, its ECM lines (program level, then each stream's), its stream lines.
void print_program(const stream_map& map, const mapped_program& program, std::FILE* out)
{
    std::fprintf(out, "program 0x%04x: PMT PID 0x%04x", unsigned{program.program_number},
                 unsigned{program.program_map_PID});
    // Without a PMT there are no CA descriptors or streams to walk, so the program's output ends
    // with this line.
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
        // The text takes 15 characters and its terminator, as in ", stream 0x0101", so 32 is
        // enough; longer wording would be cut by snprintf, not overrun.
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
        // The widths line up with the header above, and the six counts must come in its column
        // order; change header, widths and counts_of together.
        std::fprintf(out, "0x%04x %8llu %17llu %8llu %9llu %8llu %8llu  ", unsigned{mapped.PID},
                     counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
        // When print_roles returns false, a dash fills the column, so that each row has a last
        // field.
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
    std::fputs("PIDs nothing refers to:", out);
    // Stays true until a PID without roles is printed, and so picks the line's ending: the word
    // none, or just the newline after the list.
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
