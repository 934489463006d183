// Reading and printing one CA descriptor step.
#include <conditional_access/ca_descriptor.hpp>

#include "big_endian.hpp"

namespace conditional_access {

CA_descriptor read_ca_descriptor(std::span<const std::uint8_t, ca_descriptor_size> bytes)
{
    return {
        .descriptor_tag = bytes[0],
        .descriptor_length = bytes[1],
        .Ca_system_id = big_endian_16(bytes.subspan<2, 2>()),
        // The top three bits of byte 4 are reserved and may be set either way.
        .CA_PID = static_cast<std::uint16_t>(big_endian_16(bytes.subspan<4, 2>()) & 0x1FFFU),
    };
}

void print_ca_descriptor(const CA_descriptor& descriptor, std::FILE* out)
{
    std::fprintf(out,
                 "descriptor_tag:0x%x\n"
                 "descriptor_length:0x%x\n"
                 "Ca_system_id:0x%x\n"
                 "CA_PID:0x%x\n"
                 "==========================================\n",
                 unsigned{descriptor.descriptor_tag}, unsigned{descriptor.descriptor_length},
                 unsigned{descriptor.Ca_system_id}, unsigned{descriptor.CA_PID});
}

void decode_ca_descriptor(const std::uint8_t* descriptor_bytes, std::FILE* out)
{
    print_ca_descriptor(read_ca_descriptor(std::span<const std::uint8_t, ca_descriptor_size>{
                            descriptor_bytes, ca_descriptor_size}),
                        out);
}

} // namespace conditional_access
