// The transport packet record: its header, the adaptation field's discontinuity_indicator, and
// where its payload lies, read from the 188 bytes of one packet.
#pragma once

#include "big_endian.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace conditional_access {

inline constexpr std::size_t transport_packet_size = 188;
inline constexpr std::uint8_t sync_byte = 0x47;

struct transport_packet {
    std::uint8_t transport_error_indicator : 1;
    std::uint8_t payload_unit_start_indicator : 1;
    std::uint8_t transport_priority : 1;
    std::uint16_t PID; // 13 bits
    std::uint8_t transport_scrambling_control : 2;
    std::uint8_t adaptation_field_control : 2; // '10' and '11' carry an adaptation field
    std::uint8_t continuity_counter : 4;
    std::uint8_t adaptation_field_length;     // 0 without an adaptation field
    std::uint8_t discontinuity_indicator : 1; // 0 without an adaptation field or its flags byte
    // Empty without payload, and when the adaptation field is longer than the packet allows.
    std::span<const std::uint8_t> payload;
};

// The most adaptation_field_length allows with `adaptation_field_control` '10' (the field fills
// the packet after the length byte) and '11' (at least one payload byte must follow); 0 otherwise.
[[nodiscard]] constexpr std::size_t
max_adaptation_field_length(std::uint8_t adaptation_field_control)
{
    switch (adaptation_field_control) {
    case 0b10:
        return transport_packet_size - 5;
    case 0b11:
        return transport_packet_size - 6;
    default:
        return 0;
    }
}

// True unless the packet's adaptation field is longer than its adaptation_field_control allows,
// which leaves its payload and discontinuity_indicator unread.
[[nodiscard]] constexpr bool adaptation_field_fits(const transport_packet& packet)
{
    return packet.adaptation_field_length <=
           max_adaptation_field_length(packet.adaptation_field_control);
}

// The payload of the packet in `bytes`: what follows its header and its adaptation field, if it
// has one. Empty without payload, and when the adaptation field is longer than the packet allows.
[[nodiscard]] constexpr std::span<const std::uint8_t>
payload_of(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    // Byte 3 bits 5-4: adaptation_field_control; with '10' or '11', byte 4 is
    // adaptation_field_length.
    const auto adaptation_field_control = static_cast<std::uint8_t>(bytes[3] >> 4U & 0x03U);
    if ((adaptation_field_control & 0b01U) == 0) {
        return {};
    }
    if ((adaptation_field_control & 0b10U) == 0) {
        return std::span<const std::uint8_t>{bytes}.subspan(4);
    }
    const std::uint8_t adaptation_field_length = bytes[4];
    if (adaptation_field_length > max_adaptation_field_length(adaptation_field_control)) {
        return {};
    }
    return std::span<const std::uint8_t>{bytes}.subspan(5 + std::size_t{adaptation_field_length});
}

// Reads the packet in `bytes`, byte 0 being its sync byte, which is not checked. Reads nothing
// outside the 188 bytes, whatever adaptation_field_length claims.
[[nodiscard]] constexpr transport_packet
read_transport_packet(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    transport_packet packet{};
    packet.transport_error_indicator = (bytes[1] >> 7U) & 0x01U;
    packet.payload_unit_start_indicator = (bytes[1] >> 6U) & 0x01U;
    packet.transport_priority = (bytes[1] >> 5U) & 0x01U;
    packet.PID = big_endian_16(bytes.subspan<1, 2>()) & 0x1FFFU;
    packet.transport_scrambling_control = (bytes[3] >> 6U) & 0x03U;
    packet.adaptation_field_control = (bytes[3] >> 4U) & 0x03U;
    packet.continuity_counter = bytes[3] & 0x0FU;

    const bool has_adaptation_field = (packet.adaptation_field_control & 0b10U) != 0;
    packet.adaptation_field_length = has_adaptation_field ? bytes[4] : 0;
    if (!adaptation_field_fits(packet)) {
        return packet;
    }
    // Byte 5, the adaptation field's flags, is there only when adaptation_field_length is not 0.
    if (has_adaptation_field && packet.adaptation_field_length > 0) {
        packet.discontinuity_indicator = (bytes[5] >> 7U) & 0x01U;
    }
    packet.payload = payload_of(bytes);
    return packet;
}

// The program_clock_reference of the packet in `bytes`, in ticks of 27 MHz (its base times 300
// plus its extension): a value when transport_error_indicator is 0, the adaptation field fits
// and is at least 7 bytes long (flags and PCR), and PCR_flag is 1.
[[nodiscard]] constexpr std::optional<std::uint64_t>
read_program_clock_reference(std::span<const std::uint8_t, transport_packet_size> bytes)
{
    const bool transport_error_indicator = (bytes[1] >> 7U & 0x01U) != 0;
    const auto adaptation_field_control = static_cast<std::uint8_t>(bytes[3] >> 4U & 0x03U);
    if (transport_error_indicator || (adaptation_field_control & 0b10U) == 0) {
        return std::nullopt;
    }
    const std::uint8_t adaptation_field_length = bytes[4];
    const bool PCR_flag = (bytes[5] >> 4U & 0x01U) != 0;
    if (adaptation_field_length > max_adaptation_field_length(adaptation_field_control) ||
        adaptation_field_length < 7 || !PCR_flag) {
        return std::nullopt;
    }
    // Bytes 6 to 11: program_clock_reference_base (33 bits), 6 reserved bits, and
    // program_clock_reference_extension (9 bits).
    const std::uint64_t base =
        std::uint64_t{big_endian_32(bytes.subspan<6, 4>())} << 1U | std::uint64_t{bytes[10]} >> 7U;
    const std::uint64_t extension = (std::uint64_t{bytes[10]} & 0x01U) << 8U | bytes[11];
    return base * 300 + extension;
}

} // namespace conditional_access
