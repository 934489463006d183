// The JSON Lines objects of a scan, one a line: a checked section with its descriptors, a fault,
// and the end of an input. Keys in a fixed order, numbers as decimal integers, byte strings as
// lowercase hexadecimal.
#pragma once

#include "fault.hpp"
#include "packet_format.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace conditional_access {

// Writes the members every fault object has, without braces:
// "offset":O,"fault":KIND,"PID":P,"reason":TEXT, P being null for a fault of no PID; TEXT says
// the PID as `said` tells (as the scan says it when not given).
void print_fault_members_json(const fault& fault, PID_in_reason said, std::FILE* out);
void print_fault_members_json(const fault& fault, std::FILE* out);

// Writes {"type":"fault","file":FILE, and the members above} and a newline.
void print_fault_json(std::string_view file, const fault& fault, std::FILE* out);

// Writes {"type":"section","file":FILE,"offset":O,"PID":P, the header fields, "CRC_32" and
// "descriptors", walked by descriptor_length up to one that runs past the area} and a newline, for
// the whole conditional access section in `section_bytes` (as check_ca_section passes it).
void print_section_json(std::string_view file, std::uint64_t offset, std::uint16_t PID,
                        std::span<const std::uint8_t> section_bytes, std::FILE* out);

// What the end object of an input counts.
struct scan_totals {
    packet_format format;  // the one the input was framed with
    std::uint64_t bytes;   // the input's length
    std::uint64_t packets; // units framed, of every PID
    std::uint64_t sections;
    std::uint64_t faults;
};

// Writes {"type":"end","file":FILE,"packet_size":S,"bytes":B,"packets":K,"sections":X,"faults":F}
// and a newline.
void print_end_json(std::string_view file, const scan_totals& totals, std::FILE* out);
// The same with "interrupted":true|false after "faults": whether a signal cut the input short.
void print_end_json(std::string_view file, const scan_totals& totals, bool interrupted,
                    std::FILE* out);

// Writes {"type":"error","file":FILE,"reason":TEXT} and a newline: the input could not be opened
// or read, for the reason `reason`.
void print_error_json(std::string_view file, std::string_view reason, std::FILE* out);

// Writes {"type":"suppressed","file":FILE,"fault":KIND,"count":N} and a newline: N faults of
// `kind` that were found but not written, each its own object, so that a flood of them does not
// bury the rest.
void print_suppressed_json(std::string_view file, fault_kind kind, std::uint64_t count,
                           std::FILE* out);

// The objects of a monitor's channel, named `channel` in place of a file: each ends with a newline.
// {"type":"fault","channel":CHANNEL,"time":T, the members above with the PID said always}, T the
// wall-clock time `found` at which the fault was found, as print_json_time writes it.
void print_channel_fault_json(std::string_view channel, std::chrono::system_clock::time_point found,
                              const fault& fault, std::FILE* out);
// {"type":"error","channel":CHANNEL,"reason":TEXT}: the channel could not be opened or read.
void print_channel_error_json(std::string_view channel, std::string_view reason, std::FILE* out);
// {"type":"suppressed","channel":CHANNEL,"fault":KIND,"count":N}, as print_suppressed_json.
void print_channel_suppressed_json(std::string_view channel, fault_kind kind, std::uint64_t count,
                                   std::FILE* out);

} // namespace conditional_access
