// The scan's JSON Lines objects.
#include <conditional_access/big_endian.hpp>
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/ca_section.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/json.hpp>
#include <conditional_access/json_lines.hpp>

#include <array>
#include <optional>

namespace conditional_access {

namespace {

// Writes one complete object without a comma or newline, which are left to print_section_json. Tag
// and length come first for every descriptor; the remaining members depend on whether it reads as
// a CA descriptor.
void print_descriptor_json(const descriptor& descriptor, std::FILE* out)
{
    std::fprintf(out, R"({"descriptor_tag":%u,"descriptor_length":%u,)",
                 unsigned{descriptor.descriptor_tag}, unsigned{descriptor.descriptor_length});
    if (const std::optional<CA_descriptor> ca = read_ca_descriptor(descriptor)) {
        std::fprintf(out, R"("CA_system_ID":%u,"CA_PID":%u,"private_data":)",
                     unsigned{ca->Ca_system_id}, unsigned{ca->CA_PID});
        // The first 4 bytes hold CA_system_ID and CA_PID, printed just before, so only what
        // follows them is private data. Bytes 00 01 E1 23 AA give CA_system_ID 1, CA_PID 291 and
        // private_data "aa"; with just 4 bytes the hex string is empty.
        print_json_hex(descriptor.descriptor_bytes.subspan(4), out);
    } else {
        std::fputs(R"("descriptor_bytes":)", out);
        print_json_hex(descriptor.descriptor_bytes, out);
    }
    std::fputc('}', out);
}

// {"type":"error",KEY:NAME,"reason":TEXT} and a newline: KEY "file" or "channel".
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the object's keys
void print_error_object(std::string_view key, std::string_view name, std::string_view reason,
                        std::FILE* out)
{
    std::fputs(R"({"type":"error",)", out);
    print_json_string(key, out);
    std::fputc(':', out);
    print_json_string(name, out);
    std::fputs(R"(,"reason":)", out);
    print_json_string(reason, out);
    std::fputs("}\n", out);
}

// {"type":"suppressed",KEY:NAME,"fault":KIND,"count":N} and a newline.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order of the object's keys
void print_suppressed_object(std::string_view key, std::string_view name, fault_kind kind,
                             std::uint64_t count, std::FILE* out)
{
    std::fputs(R"({"type":"suppressed",)", out);
    print_json_string(key, out);
    std::fputc(':', out);
    print_json_string(name, out);
    std::fputs(R"(,"fault":)", out);
    print_json_string(fault_kind_name(kind), out);
    // In a raw string \n would be printed as a backslash and an n, so the newline is a separate
    // ordinary literal.
    std::fprintf(out,
                 R"(,"count":%llu})"
                 "\n",
                 static_cast<unsigned long long>(count));
}

} // namespace

// Writes members only, without braces or a comma at either end, so that the scan's and the
// channels' fault objects can share them. The caller opens the object, puts a comma before this if
// members precede it, and closes it.
void print_fault_members_json(const fault& fault, PID_in_reason said, std::FILE* out)
{
    // This format ends with the opening quote of the fault's name; the closing one starts both
    // strings of the PID branch below. The name goes between them as it is, without escaping.
    std::fprintf(out, R"("offset":%llu,"fault":")", static_cast<unsigned long long>(fault.offset));
    const std::string_view kind = fault_kind_name(fault.kind);
    std::fwrite(kind.data(), 1, kind.size(), out);
    // no_PID is a marker and not a real PID, so it becomes null rather than a number.
    if (fault.PID == no_PID) {
        std::fputs(R"(","PID":null,"reason":)", out);
    } else {
        std::fprintf(out, R"(","PID":%u,"reason":)", unsigned{fault.PID});
    }
    std::array<char, fault_reason_capacity> text{};
    // The reason is a view into text and is written out before that array goes away. An empty
    // reason still gives a valid "".
    print_json_string(fault_reason(fault, text, said), out);
}

void print_fault_members_json(const fault& fault, std::FILE* out)
{
    print_fault_members_json(fault, PID_in_reason::but_section_checks, out);
}

// The PID may be missing from the reason's words here, but the "PID" member still gives it.
void print_fault_json(std::string_view file, const fault& fault, std::FILE* out)
{
    std::fputs(R"({"type":"fault","file":)", out);
    print_json_string(file, out);
    std::fputc(',', out);
    print_fault_members_json(fault, out);
    std::fputs("}\n", out);
}

// The bytes start at the section's table_id. The descriptors are printed as they are met, so
// nothing is gathered in memory first.
void print_section_json(std::string_view file, std::uint64_t offset, std::uint16_t PID,
                        std::span<const std::uint8_t> section_bytes, std::FILE* out)
{
    const std::optional<CA_section> section = read_ca_section(section_bytes);
    // Returns before anything is written, so a section that cannot be read leaves no half-finished
    // object in the output.
    if (!section) {
        return;
    }
    std::fputs(R"({"type":"section","file":)", out);
    // Taken from the section's own first 3 bytes; section_bytes may run on past its end, and the
    // CRC_32 is the last 4 bytes of the section, not of the span.
    print_json_string(file, out);
    // Byte 1 bit 7 is section_syntax_indicator; CRC_32 ends the section.
    const std::size_t size = section_size_of(section_bytes.first<3>());
    // Arguments must stay in step with the conversions across the three literals. Byte 1 shifted
    // right by 7 leaves a single bit: 0xB0 gives 1 and 0x30 gives 0.
    std::fprintf(out,
                 R"(,"offset":%llu,"PID":%u,"table_id":%u,"section_syntax_indicator":%u,)"
                 R"("section_length":%u,"section_number":%u,"version_number":%u,)"
                 R"("current_next_indicator":%u,"last_section_number":%u,"CRC_32":%lu,)"
                 R"("descriptors":[)",
                 static_cast<unsigned long long>(offset), unsigned{PID},
                 unsigned{section->table_id}, static_cast<unsigned>(section_bytes[1] >> 7U),
                 unsigned{section->section_length}, unsigned{section->section_number},
                 unsigned{section->version_number}, unsigned{section->current_next_indicator},
                 unsigned{section->last_section_number},
                 static_cast<unsigned long>(big_endian_32(section_bytes.first(size).last<4>())));
    bool first = true;
    for_each_descriptor(descriptor_area(section_bytes), [&](const descriptor& descriptor) {
        // The comma goes before each object but the first, since the walk does not tell which one
        // is last. With no descriptors the array is just [].
        if (!first) {
            std::fputc(',', out);
        }
        first = false;
        print_descriptor_json(descriptor, out);
    });
    std::fputs("]}\n", out);
}

namespace {

// The end object, with "interrupted" when it is given.
void print_end_object(std::string_view file, const scan_totals& totals,
                      std::optional<bool> interrupted, std::FILE* out)
{
    std::fputs(R"({"type":"end","file":)", out);
    print_json_string(file, out);
    std::fprintf(out,
                 R"(,"packet_size":%zu,"bytes":%llu,"packets":%llu,"sections":%llu,)"
                 R"("faults":%llu)",
                 unit_size(totals.format), static_cast<unsigned long long>(totals.bytes),
                 static_cast<unsigned long long>(totals.packets),
                 static_cast<unsigned long long>(totals.sections),
                 static_cast<unsigned long long>(totals.faults));
    // Tests whether a value was given, not what it is: false still prints "interrupted":false, and
    // only nullopt leaves the key out.
    if (interrupted) {
        std::fprintf(out, R"(,"interrupted":%s)", *interrupted ? "true" : "false");
    }
    std::fputs("}\n", out);
}

} // namespace

// For callers with no notion of an interruption: the key is absent, which differs from saying
// false.
void print_end_json(std::string_view file, const scan_totals& totals, std::FILE* out)
{
    print_end_object(file, totals, std::nullopt, out);
}

// The bool becomes an optional that holds a value, so the key is printed whether true or false.
void print_end_json(std::string_view file, const scan_totals& totals, bool interrupted,
                    std::FILE* out)
{
    print_end_object(file, totals, interrupted, out);
}

void print_error_json(std::string_view file, std::string_view reason, std::FILE* out)
{
    print_error_object("file", file, reason, out);
}

// The count stands for faults of this kind that did not get an object of their own.
void print_suppressed_json(std::string_view file, fault_kind kind, std::uint64_t count,
                           std::FILE* out)
{
    print_suppressed_object("file", file, kind, count, out);
}

// Unlike print_fault_json, it adds the time the fault was found and asks for the PID in the reason
// of every family that has one to say.
void print_channel_fault_json(std::string_view channel, std::chrono::system_clock::time_point found,
                              const fault& fault, std::FILE* out)
{
    std::fputs(R"({"type":"fault","channel":)", out);
    print_json_string(channel, out);
    std::fputs(R"(,"time":)", out);
    print_json_time(found, out);
    std::fputc(',', out);
    print_fault_members_json(fault, PID_in_reason::always, out);
    std::fputs("}\n", out);
}

// Same object as print_error_json, with the name under "channel" instead of "file".
void print_channel_error_json(std::string_view channel, std::string_view reason, std::FILE* out)
{
    print_error_object("channel", channel, reason, out);
}

void print_channel_suppressed_json(std::string_view channel, fault_kind kind, std::uint64_t count,
                                   std::FILE* out)
{
    print_suppressed_object("channel", channel, kind, count, out);
}

} // namespace conditional_access
