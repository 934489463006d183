// The tables of a stream's map as records: what the PAT, the CAT, each PMT and the SDT say of the
// conditional access, the programs and their services, each read once from its sections' bytes.
#pragma once

#include "program_association_section.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace conditional_access {

// What a CA descriptor (tag 0x09, descriptor_length 4 or more) says: in a PMT, where the ECMs
// of a CA system come; in the CAT, where its EMMs come.
struct CA_system {
    std::uint16_t CA_system_ID;
    std::uint16_t CA_PID; // 13 bits
    std::vector<std::uint8_t> private_data;

    bool operator==(const CA_system&) const = default;
};

struct program_association_table {
    std::uint16_t transport_stream_id;
    std::uint8_t version_number;
    std::vector<program_association> programs; // every entry, program_number 0 included
};

struct conditional_access_table {
    std::uint8_t version_number;
    std::vector<CA_system> CA;
};

struct mapped_stream {
    std::uint8_t stream_type;
    std::uint16_t elementary_PID;
    std::vector<CA_system> CA; // at the stream's level
    std::string_view kind{};   // stream_kind of its stream_type and ES_info; empty when unknown
};

struct program_map_table {
    std::uint8_t version_number;
    std::uint16_t PCR_PID;
    std::vector<CA_system> CA; // at the program's level
    std::vector<mapped_stream> streams;
};

// What the first service descriptor of a service of the SDT says, its names in UTF-8
// (dvb_text_to_utf8).
struct mapped_service {
    std::uint8_t service_type = 0;
    std::string provider_name;
    std::string service_name;

    bool operator==(const mapped_service&) const = default;
};

struct service_description_table {
    std::uint16_t transport_stream_id;
    std::uint16_t original_network_id;
    std::uint8_t version_number;
};

// The CA descriptors of the descriptor loop `loop`, in order, up to one that runs past its end.
[[nodiscard]] std::vector<CA_system> read_CA_systems(std::span<const std::uint8_t> loop);

// The table of the whole, checked program map section in `section_bytes`: its header's fields,
// its program_info's CA descriptors and each elementary stream with its own and its kind.
[[nodiscard]] program_map_table read_program_map_table(std::span<const std::uint8_t> section_bytes);

} // namespace conditional_access
