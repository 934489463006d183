// Decoding and printing of one CA descriptor.
#include "ca_descriptor.hpp"

#include <span>

void decode_ca_descriptor(const std::uint8_t* descriptor, std::FILE* out)
{
    const std::span<const std::uint8_t, ca_descriptor_size> bytes{descriptor, ca_descriptor_size};

    const CA_descriptor record{
        .descriptor_tag = bytes[0],
        .descriptor_length = bytes[1],
        .Ca_system_id = static_cast<std::uint16_t>(bytes[2] << 8U | bytes[3]),
        // The top three bits of byte 4 are reserved and may be set either way.
        .CA_PID = static_cast<std::uint16_t>((bytes[4] & 0x1FU) << 8U | bytes[5]),
    };

    std::fprintf(out, "descriptor_tag:0x%x\n", unsigned{record.descriptor_tag});
    std::fprintf(out, "descriptor_length:0x%x\n", unsigned{record.descriptor_length});
    std::fprintf(out, "Ca_system_id:0x%x\n", unsigned{record.Ca_system_id});
    std::fprintf(out, "CA_PID:0x%x\n", unsigned{record.CA_PID});
    std::fprintf(out, "==========================================\n");
}
