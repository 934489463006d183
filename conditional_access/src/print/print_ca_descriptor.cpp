// Printing a CA descriptor step, with one fprintf.
#include <conditional_access/ca_descriptor.hpp>

namespace conditional_access {

// The descriptor walk by length prints these lines with a private data line among them; this
// format leaves that line out, and with it a "%s" that would cost every dump's fprintf.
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
