// The program entry: decodes the conditional access section held below and prints it.
#include <ca_programs/close_stdout.hpp>
#include <conditional_access/ca_section.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::array<std::uint8_t, 24> data{
    0x01,                               // table_id
    0xB0, 0x15,                         // syntax indicator 1, '0', reserved 11, section_length 21
    0xFF, 0xFF, 0xCB,                   // reserved, version_number 5, current_next_indicator 1
    0x00,                               // section_number
    0x00,                               // last_section_number
    0x09, 0x04, 0x4A, 0x30, 0xE6, 0x00, // CA descriptor: CA system 0x4A30, CA_PID 0x600
    0x09, 0x04, 0x4A, 0x02, 0xE5, 0x00, // CA descriptor: CA system 0x4A02, CA_PID 0x500
    0xBC, 0xB6, 0xC7, 0xD3,             // CRC_32 of bytes 0 to 19
};

} // namespace

int main()
{
    conditional_access::CA_section section{};
    conditional_access::decode_ca_section(section, data.data());

    return ca_programs::close_stdout("ca_section_dump") ? EXIT_SUCCESS : EXIT_FAILURE;
}
