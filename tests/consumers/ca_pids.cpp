// Another project's program: prints the CA_PID of each CA descriptor in a section it holds,
// built against conditional_access as an installed package or as a subproject.
#include <conditional_access/ca_section.hpp>

#include <array>
#include <cstdint>
#include <cstdio>

int main()
{
    constexpr std::array<std::uint8_t, 24> section{
        0x01, 0xB0, 0x15, 0xFF, 0xFF, 0xCB, 0x00, 0x00, // header, section_length 21
        0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00,             // CA descriptor, CA_PID 0x600
        0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00,             // CA descriptor, CA_PID 0x500
        0xBC, 0xB6, 0xC7, 0xD3,                         // CRC_32
    };
    const bool walked = conditional_access::for_each_ca_descriptor(
        section, [](const conditional_access::CA_descriptor& descriptor) {
            std::printf("CA_PID:0x%x\n", unsigned{descriptor.CA_PID});
        });
    return walked ? 0 : 1;
}
