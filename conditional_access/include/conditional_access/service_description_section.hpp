// The service description section (table_id 0x42, the SDT of the actual transport stream, on PID
// 0x0011): its header record, the walk over its service loop, and the service descriptor that
// names a service and its provider.
#pragma once

#include "big_endian.hpp"
#include "descriptor.hpp"
#include "psi_section.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

// The PID of the SDT (and of the BAT and the stuffing table), and the table_ids it carries.
inline constexpr std::uint16_t service_description_PID = 0x0011;
inline constexpr std::uint8_t service_description_table_id = 0x42;       // actual transport stream
inline constexpr std::uint8_t other_service_description_table_id = 0x46; // another one
inline constexpr std::uint8_t bouquet_association_table_id = 0x4A;
inline constexpr std::uint8_t stuffing_table_id = 0x72;

// The tag of the service descriptor.
inline constexpr std::uint8_t service_descriptor_tag = 0x48;

// Bytes 0 to 10: table_id through original_network_id and a reserved byte; the service loop
// follows.
inline constexpr std::size_t service_description_header_size = 11;

// The least section_length: the eight header bytes after it and CRC_32.
inline constexpr std::size_t min_service_description_section_length = 8 + 4;

struct service_description_section {
    std::uint8_t table_id;
    std::uint16_t section_length; // 12 bits
    std::uint16_t transport_stream_id;
    std::uint8_t version_number : 5;
    std::uint8_t current_next_indicator : 1;
    std::uint8_t section_number;
    std::uint8_t last_section_number;
    std::uint16_t original_network_id;

    bool operator==(const service_description_section&) const = default;
};

// One entry of the service loop.
struct service_entry {
    std::uint16_t service_id;
    std::uint8_t EIT_schedule_flag : 1;
    std::uint8_t EIT_present_following_flag : 1;
    std::uint8_t running_status : 3;
    std::uint8_t free_CA_mode : 1;
    std::span<const std::uint8_t> descriptors; // descriptors_loop_length bytes
};

// What a service descriptor says: the service_type, and the provider's and the service's names
// as their bytes, in the character table their first bytes select.
struct service_descriptor {
    std::uint8_t service_type;
    std::span<const std::uint8_t> service_provider_name;
    std::span<const std::uint8_t> service_name;
};

// Reads the header of the section at the start of `bytes`; std::nullopt when `bytes` holds fewer
// than max(11, 3 + section_length) bytes.
[[nodiscard]] constexpr std::optional<service_description_section>
read_service_description_section(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < service_description_header_size ||
        bytes.size() < section_size_of(bytes.first<3>())) {
        return std::nullopt;
    }
    service_description_section section{};
    section.table_id = bytes[0];
    section.section_length = section_length_of(bytes.first<3>());
    section.transport_stream_id = big_endian_16(bytes.subspan<3, 2>());
    // Byte 5: two reserved bits, version_number in bits 5-1, current_next_indicator in bit 0.
    section.version_number = (bytes[5] >> 1U) & 0x1FU;
    section.current_next_indicator = bytes[5] & 0x01U;
    section.section_number = bytes[6];
    section.last_section_number = bytes[7];
    section.original_network_id = big_endian_16(bytes.subspan<8, 2>());
    return section;
}

// The service loop of the whole section at the start of `section_bytes`: section_length - 12
// bytes from byte 11, between the header and CRC_32. Empty when the section is shorter, or the
// span holds less than it.
[[nodiscard]] constexpr std::span<const std::uint8_t>
service_loop(std::span<const std::uint8_t> section_bytes)
{
    const std::optional<service_description_section> section =
        read_service_description_section(section_bytes);
    if (!section || section->section_length < min_service_description_section_length) {
        return {};
    }
    return section_bytes.subspan(service_description_header_size,
                                 section->section_length - min_service_description_section_length);
}

// Visits each entry of the service loop in order: 5 bytes, then descriptors_loop_length bytes of
// descriptors. True when the last ends at the loop's end; false at the first entry that runs past
// it, which is not visited.
template <std::invocable<const service_entry&> Visit>
constexpr bool for_each_service(std::span<const std::uint8_t> section_bytes, Visit&& visit)
{
    for (std::span bytes_left = service_loop(section_bytes); !bytes_left.empty();) {
        if (bytes_left.size() < 5) {
            return false;
        }
        // Byte 2: six reserved bits, EIT_schedule_flag, EIT_present_following_flag; byte 3:
        // running_status in bits 7-5, free_CA_mode in bit 4, then descriptors_loop_length.
        const std::size_t descriptors_loop_length =
            big_endian_16(bytes_left.subspan<3, 2>()) & 0x0FFFU;
        if (bytes_left.size() - 5 < descriptors_loop_length) {
            return false;
        }
        visit(service_entry{
            .service_id = big_endian_16(bytes_left.first<2>()),
            .EIT_schedule_flag = static_cast<std::uint8_t>(bytes_left[2] >> 1U & 0x01U),
            .EIT_present_following_flag = static_cast<std::uint8_t>(bytes_left[2] & 0x01U),
            .running_status = static_cast<std::uint8_t>(bytes_left[3] >> 5U & 0x07U),
            .free_CA_mode = static_cast<std::uint8_t>(bytes_left[3] >> 4U & 0x01U),
            .descriptors = bytes_left.subspan(5, descriptors_loop_length),
        });
        bytes_left = bytes_left.subspan(5 + descriptors_loop_length);
    }
    return true;
}

// The service descriptor in `descriptor`: std::nullopt for another tag, or when the lengths of
// its names do not fit its descriptor_length.
[[nodiscard]] constexpr std::optional<service_descriptor>
read_service_descriptor(const descriptor& descriptor)
{
    const std::span<const std::uint8_t> bytes = descriptor.descriptor_bytes;
    // service_type, service_provider_name_length and its bytes, service_name_length and its bytes.
    if (descriptor.descriptor_tag != service_descriptor_tag || bytes.size() < 2 ||
        bytes.size() - 2 < bytes[1]) {
        return std::nullopt;
    }
    const std::size_t provider_length = bytes[1];
    const std::span<const std::uint8_t> after_provider = bytes.subspan(2 + provider_length);
    if (after_provider.empty() || after_provider.size() - 1 < after_provider[0]) {
        return std::nullopt;
    }
    return service_descriptor{
        .service_type = bytes[0],
        .service_provider_name = bytes.subspan(2, provider_length),
        .service_name = after_provider.subspan(1, after_provider[0]),
    };
}

} // namespace conditional_access
