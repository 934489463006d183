// The program entry: decodes the conditional access section held below and prints it.
#include <conditional_access/ca_section.hpp>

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

// A failed write need not leave a reason in errno, and "Success" would then be untrue.
void report_write_error(int error)
{
    if (error != 0) {
        std::fprintf(stderr, "ca_section_dump: write error: %s\n", std::strerror(error));
    } else {
        std::fputs("ca_section_dump: write error\n", stderr);
    }
}

} // namespace

int main()
{
    conditional_access::CA_section section{};
    conditional_access::decode_ca_section(section, data.data());

    // A write that failed on the way (on a terminal every line is written at once) leaves the
    // error flag set, though the final flush may then have nothing left to fail on. Into a file
    // or a pipe the dump is still buffered here: the close flushes it, and some file systems
    // report errors only at the close itself.
    const bool failed_before_close = std::ferror(stdout) != 0;
    const int error_before_close = failed_before_close ? errno : 0;
    const bool close_failed = std::fclose(stdout) != 0;
    if (failed_before_close || close_failed) {
        report_write_error(close_failed ? errno : error_before_close);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
