// The map printed as one JSON object.
#include "print/map_printing.hpp"

#include <conditional_access/ca_system_names.hpp>
#include <conditional_access/json.hpp>
#include <conditional_access/json_lines.hpp>
#include <conditional_access/print_stream_map.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace conditional_access {

namespace {

using namespace map_printing;

// `text` as a JSON string, or null when it is empty.
void print_json_name(std::string_view text, std::FILE* out)
{
    if (text.empty()) {
        std::fputs("null", out);
    } else {
        print_json_string(text, out);
    }
}

void print_CA_json(const std::vector<CA_system>& systems, std::FILE* out)
{
    std::fputc('[', out);
    bool first = true;
    for (const CA_system& system : systems) {
        std::fprintf(out, R"(%s{"CA_system_ID":%u,"CA_system_name":)", first ? "" : ",",
                     unsigned{system.CA_system_ID});
        print_json_name(CA_system_name(system.CA_system_ID), out);
        std::fprintf(out, R"(,"CA_PID":%u,"private_data":)", unsigned{system.CA_PID});
        print_json_hex(system.private_data, out);
        std::fputc('}', out);
        first = false;
    }
    std::fputc(']', out);
}

void print_PAT_json(const stream_map& map, std::FILE* out)
{
    if (!map.PAT) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, R"({"transport_stream_id":%u,"version_number":%u,"programs":[)",
                 unsigned{map.PAT->transport_stream_id}, unsigned{map.PAT->version_number});
    bool first = true;
    for (const program_association& program : map.PAT->programs) {
        std::fprintf(out, R"(%s{"program_number":%u,"PID":%u})", first ? "" : ",",
                     unsigned{program.program_number}, unsigned{program.PID});
        first = false;
    }
    std::fputs("]}", out);
}

void print_service_json(const std::optional<mapped_service>& service, std::FILE* out)
{
    if (!service) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, R"({"service_type":%u,"provider_name":)", unsigned{service->service_type});
    print_json_string(service->provider_name, out);
    std::fputs(R"(,"service_name":)", out);
    print_json_string(service->service_name, out);
    std::fputc('}', out);
}

void print_program_json(const mapped_program& program, bool first, std::FILE* out)
{
    std::fprintf(out, R"(%s{"program_number":%u,"program_map_PID":%u,"PMT":)", first ? "" : ",",
                 unsigned{program.program_number}, unsigned{program.program_map_PID});
    if (!program.PMT) {
        std::fputs(R"(null,"service":)", out);
        print_service_json(program.service, out);
        std::fputc('}', out);
        return;
    }
    std::fprintf(out, R"({"version_number":%u,"PCR_PID":%u,"CA":)",
                 unsigned{program.PMT->version_number}, unsigned{program.PMT->PCR_PID});
    print_CA_json(program.PMT->CA, out);
    std::fputs(R"(,"streams":[)", out);
    for (const mapped_stream& stream : program.PMT->streams) {
        std::fprintf(out, R"(%s{"stream_type":%u,"kind":)",
                     &stream == program.PMT->streams.data() ? "" : ",",
                     unsigned{stream.stream_type});
        print_json_name(stream.kind, out);
        std::fprintf(out, R"(,"elementary_PID":%u,"CA":)", unsigned{stream.elementary_PID});
        print_CA_json(stream.CA, out);
        std::fputc('}', out);
    }
    std::fputs(R"(]},"service":)", out);
    print_service_json(program.service, out);
    std::fputc('}', out);
}

// A number, or null.
void print_optional_json(const std::optional<std::uint64_t>& number, std::FILE* out)
{
    if (number) {
        std::fprintf(out, "%llu", static_cast<unsigned long long>(*number));
    } else {
        std::fputs("null", out);
    }
}

// {"min":..,"max":..,"mean":..} in ticks, or null.
void print_interval_json(const std::optional<interval>& figure, std::FILE* out)
{
    if (!figure) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, R"({"min":%llu,"max":%llu,"mean":%llu})",
                 static_cast<unsigned long long>(figure->min),
                 static_cast<unsigned long long>(figure->max),
                 static_cast<unsigned long long>(figure->mean));
}

void print_PID_json(const mapped_PID& mapped, bool first, std::FILE* out)
{
    std::fprintf(out, R"(%s{"PID":%u,"roles":[)", first ? "" : ",", unsigned{mapped.PID});
    print_roles(mapped.roles, ",", "\"", out);
    const std::array<unsigned long long, 6> counts = counts_of(mapped.census);
    std::fprintf(out,
                 R"(],"packets":%llu,"transport_errors":%llu,"clear":%llu,"reserved":%llu,)"
                 R"("even":%llu,"odd":%llu,"bitrate":)",
                 counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
    print_optional_json(mapped.bitrate, out);
    std::fprintf(out, R"(,"PCRs":%llu,"PCR_interval":)",
                 static_cast<unsigned long long>(mapped.clock.PCRs));
    print_interval_json(mapped.PCR_interval, out);
    std::fprintf(out, R"(,"sections":%llu,"section_interval":)",
                 static_cast<unsigned long long>(mapped.sections.count));
    print_interval_json(mapped.section_interval, out);
    std::fprintf(out, R"(,"parity_changes":%llu,"crypto_period":)",
                 static_cast<unsigned long long>(mapped.parity_changes.count));
    print_interval_json(mapped.crypto_period, out);
    std::fprintf(out, R"(,"ECM_changes":%llu,"PTS_interval":)",
                 static_cast<unsigned long long>(mapped.ECM_changes));
    print_interval_json(mapped.PTS_interval, out);
    std::fputc('}', out);
}

// {"type":TYPE,KEY:NAME, the start of a map's object: KEY "file" for an input, "channel" for a
// channel.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the object's keys
void print_map_json_heading(std::string_view type, std::string_view key, std::string_view name,
                            std::FILE* out)
{
    std::fputs(R"({"type":)", out);
    print_json_string(type, out);
    std::fputc(',', out);
    print_json_string(key, out);
    std::fputc(':', out);
    print_json_string(name, out);
}

// The members of a map's object after its heading, up to "faults":[.
void print_map_json_members(const stream_map& map, std::optional<bool> interrupted, std::FILE* out)
{
    if (map.format == packet_format::automatic) {
        std::fputs(R"(,"packet_size":null)", out);
    } else {
        std::fprintf(out, R"(,"packet_size":%zu)", unit_size(map.format));
    }
    std::fprintf(out, R"(,"bytes":%llu,"skipped":%llu,"packets":%llu)",
                 static_cast<unsigned long long>(map.bytes),
                 static_cast<unsigned long long>(map.skipped),
                 static_cast<unsigned long long>(map.packets));
    if (interrupted) {
        std::fprintf(out, R"(,"interrupted":%s)", *interrupted ? "true" : "false");
    }
    std::fputs(R"(,"duration":)", out);
    print_optional_json(map.duration, out);
    std::fputs(R"(,"bitrate":)", out);
    print_optional_json(map.bitrate, out);
    std::fputs(R"(,"time_base_PID":)", out);
    print_optional_json(
        map.time_base_PID ? std::optional<std::uint64_t>{*map.time_base_PID} : std::nullopt, out);
    std::fputs(R"(,"PAT":)", out);
    print_PAT_json(map, out);
    std::fputs(R"(,"CAT":)", out);
    if (map.CAT) {
        std::fprintf(out, R"({"version_number":%u,"CA":)", unsigned{map.CAT->version_number});
        print_CA_json(map.CAT->CA, out);
        std::fputc('}', out);
    } else {
        std::fputs("null", out);
    }
    std::fputs(R"(,"SDT":)", out);
    if (map.SDT) {
        std::fprintf(out,
                     R"({"transport_stream_id":%u,"original_network_id":%u,"version_number":%u})",
                     unsigned{map.SDT->transport_stream_id}, unsigned{map.SDT->original_network_id},
                     unsigned{map.SDT->version_number});
    } else {
        std::fputs("null", out);
    }
    std::fputs(R"(,"programs":[)", out);
    for (const mapped_program& program : map.programs) {
        print_program_json(program, &program == map.programs.data(), out);
    }
    std::fputs(R"(],"unlisted_programs":[)", out);
    for (const mapped_program& program : map.unlisted_programs) {
        print_program_json(program, &program == map.unlisted_programs.data(), out);
    }
    std::fputs(R"(],"PIDs":[)", out);
    for (const mapped_PID& mapped : map.PIDs) {
        print_PID_json(mapped, &mapped == map.PIDs.data(), out);
    }
    std::fputs(R"(],"faults":[)", out);
}

// A report's object up to its faults: the input named by `key` ("file" or "channel"), the time
// it was made, then the map so far.
void print_report_json_start(std::string_view key, std::string_view name,
                             std::chrono::system_clock::time_point made, const stream_map& map,
                             std::FILE* out)
{
    print_map_json_heading("report", key, name, out);
    std::fputs(R"(,"time":)", out);
    print_json_time(made, out);
    print_map_json_members(map, false, out);
}

} // namespace

void print_stream_map_json_start(std::string_view file, const stream_map& map, std::FILE* out)
{
    print_map_json_heading("map", "file", file, out);
    print_map_json_members(map, std::nullopt, out);
}

void print_stream_map_json_start(std::string_view type, std::string_view file,
                                 const stream_map& map, bool interrupted, std::FILE* out)
{
    print_map_json_heading(type, "file", file, out);
    print_map_json_members(map, interrupted, out);
}

void print_stream_map_json_report_start(std::string_view file,
                                        std::chrono::system_clock::time_point made,
                                        const stream_map& map, std::FILE* out)
{
    print_report_json_start("file", file, made, map, out);
}

void print_channel_map_json_start(std::string_view type, std::string_view channel,
                                  const stream_map& map, bool interrupted, std::FILE* out)
{
    print_map_json_heading(type, "channel", channel, out);
    print_map_json_members(map, interrupted, out);
}

void print_channel_report_json_start(std::string_view channel,
                                     std::chrono::system_clock::time_point made,
                                     const stream_map& map, std::FILE* out)
{
    print_report_json_start("channel", channel, made, map, out);
}

void print_stream_map_json_fault(const fault& fault, bool first, std::FILE* out)
{
    std::fputs(first ? "{" : ",{", out);
    print_fault_members_json(fault, PID_in_reason::always, out);
    std::fputc('}', out);
}

void print_stream_map_json_end(std::FILE* out)
{
    std::fputs("]}\n", out);
}

void print_stream_map_json_end(const fault_summary& not_kept, std::FILE* out)
{
    std::fputc(']', out);
    if (not_kept.kinds_counted > 0) {
        std::fputs(R"(,"faults_not_kept":{)", out);
        for (std::size_t at = 0; at < not_kept.kinds_counted; ++at) {
            const fault_kind kind = not_kept.kinds[at];
            std::fputs(at == 0 ? "" : ",", out);
            print_json_string(fault_kind_name(kind), out);
            std::fprintf(
                out, ":%llu",
                static_cast<unsigned long long>(not_kept.faults[static_cast<std::size_t>(kind)]));
        }
        std::fputc('}', out);
    }
    std::fputs("}\n", out);
}

} // namespace conditional_access
