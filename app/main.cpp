// The program entry: decodes the conditional access section held below and prints it.
#include "ca_section.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    CA_section section{};
    decode_ca_section(section, data.data());

    // Into a file or a pipe the dump is buffered, so a full disk, /dev/full or a closed stdout
    // may show only at the flush: flush, then ask whether any write of the run failed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "ca_section_dump: write error: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
