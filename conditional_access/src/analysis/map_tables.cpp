// The map's tables read from their sections.
#include <conditional_access/ca_descriptor.hpp>
#include <conditional_access/descriptor.hpp>
#include <conditional_access/map_tables.hpp>
#include <conditional_access/program_map_section.hpp>
#include <conditional_access/stream_kind.hpp>

#include <optional>

namespace conditional_access {

// Reads PMT section bytes, and the descriptor loops inside them, into tables that own copies of
// their bytes. One CA reader serves both the program's own loop and the ES_info of each stream, so
// a system stays with the program or the stream that named it.
std::vector<CA_system> read_CA_systems(std::span<const std::uint8_t> loop)
{
    std::vector<CA_system> systems;
    for_each_descriptor(loop, [&systems](const descriptor& descriptor) {
        if (const std::optional<CA_descriptor> found = read_ca_descriptor(descriptor)) {
            // The system ID and CA_PID fill the first 4 bytes; the rest is private. This relies on
            // read_ca_descriptor giving a value only for 4 bytes or more.
            const std::span<const std::uint8_t> private_data =
                descriptor.descriptor_bytes.subspan(4);
            systems.push_back(
                {found->Ca_system_id, found->CA_PID,
                 std::vector<std::uint8_t>(private_data.begin(), private_data.end())});
        }
    });
    return systems;
}

program_map_table read_program_map_table(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<program_map_section> section = read_program_map_section(section_bytes);
    // Bytes that do not read as a section give version 0 and PCR_PID 0, not an error.
    program_map_table table{
        .version_number = section ? std::uint8_t{section->version_number} : std::uint8_t{0},
        .PCR_PID = section ? section->PCR_PID : std::uint16_t{0},
        .CA = read_CA_systems(program_info(section_bytes)),
        .streams = {},
    };
    for_each_elementary_stream(section_bytes, [&table](const elementary_stream& stream) {
        table.streams.push_back({stream.stream_type, stream.elementary_PID,
                                 read_CA_systems(stream.ES_info),
                                 stream_kind(stream.stream_type, stream.ES_info)});
    });
    return table;
}

} // namespace conditional_access
