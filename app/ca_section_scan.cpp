// The program entry of ca_section_scan: the command line, reading each input in large blocks,
// and printing the conditional access sections and faults the library finds in them.
#include "project_version.hpp"
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/fault.hpp>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <unistd.h>

namespace {

namespace ca = conditional_access;

// The higher status wins.
enum exit_status : int { clean = 0, faults_found = 1, trouble = 2 };

constexpr std::string_view usage_line =
    "Usage: ca_section_scan [--help] [--version] [--] [FILE]...\n";

constexpr std::string_view help_text =
    "Print the conditional access sections (table_id 0x01 on PID 0x0001) carried in\n"
    "MPEG-2 transport streams, one field a line, and each fault in them on standard error.\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when every input was read to its end without a fault, 1 when a fault\n"
    "was reported, 2 when an input could not be read, the output could not be written or\n"
    "the command line was wrong.\n";

// Page-cache reads run fastest in blocks that still fit the processor's caches.
constexpr std::size_t block_size = 256 * 1024;
std::array<std::uint8_t, block_size> block;
ca::ca_section_scanner scanner;

void report_fault(const char* name, const ca::fault& fault)
{
    std::array<char, ca::fault_reason_capacity> text{};
    const std::string_view reason = ca::fault_reason(fault, text);
    std::fprintf(stderr, "ca_section_scan: %s: byte %llu: %.*s\n", name,
                 static_cast<unsigned long long>(fault.offset), static_cast<int>(reason.size()),
                 reason.data());
}

void report_system_error(const char* name, int error)
{
    std::fprintf(stderr, "ca_section_scan: %s: %s\n", name, std::strerror(error));
}

// Scans one input to its end; nothing carries over from the input before.
exit_status scan_input(const char* name, bool with_name_line)
{
    const bool is_stdin = std::strcmp(name, "-") == 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode that way
    const int input = is_stdin ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        report_system_error(name, errno);
        return trouble;
    }
    if (with_name_line) {
        std::printf("file:%s\n", name);
    }
    posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);

    bool faulted = false;
    const auto on_section = [](std::span<const std::uint8_t> section_bytes, std::uint64_t) {
        ca::print_section_by_descriptor_length(section_bytes, stdout);
    };
    const auto on_fault = [&](const ca::fault& fault) {
        faulted = true;
        report_fault(name, fault);
    };
    ca::start_scan(scanner);
    exit_status status = clean;
    for (;;) {
        const ssize_t got = read(input, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The scan ends here, and what the input would have ended with is not known.
            report_system_error(name, errno);
            status = trouble;
            break;
        }
        if (got == 0) {
            ca::finish_scan(scanner, on_section, on_fault);
            break;
        }
        ca::scan_block(scanner, std::span{block}.first(static_cast<std::size_t>(got)), on_section,
                       on_fault);
    }
    if (!is_stdin) {
        close(input);
    }
    return status == clean && faulted ? faults_found : status;
}

// A failed write need not leave a reason in errno, and "Success" would then be untrue.
void report_write_error(int error)
{
    if (error != 0) {
        std::fprintf(stderr, "ca_section_scan: write error: %s\n", std::strerror(error));
    } else {
        std::fputs("ca_section_scan: write error\n", stderr);
    }
}

// Closes standard output and says whether everything written to it got there.
bool close_stdout()
{
    const bool failed_before_close = std::ferror(stdout) != 0;
    const int error_before_close = failed_before_close ? errno : 0;
    const bool close_failed = std::fclose(stdout) != 0;
    if (failed_before_close || close_failed) {
        report_write_error(close_failed ? errno : error_before_close);
        return false;
    }
    return true;
}

bool is_option(std::string_view argument)
{
    return argument.size() > 1 && argument.front() == '-';
}

} // namespace

int main(int argc, char** argv)
{
    const std::span<char*> arguments{argv, static_cast<std::size_t>(argc)};
    // Options may stand anywhere before "--", and the first of them decides; then the operands.
    std::size_t operands = 0;
    bool options_end = false;
    for (const std::string_view argument : arguments.subspan(1)) {
        if (options_end || !is_option(argument)) {
            ++operands;
        } else if (argument == "--") {
            options_end = true;
        } else if (argument == "--help") {
            std::fputs(usage_line.data(), stdout);
            std::fputs(help_text.data(), stdout);
            return close_stdout() ? clean : trouble;
        } else if (argument == "--version") {
            std::printf("ca_section_scan %s\n", project_version);
            return close_stdout() ? clean : trouble;
        } else {
            std::fprintf(stderr, "ca_section_scan: unknown option '%.*s'\n%.*s",
                         static_cast<int>(argument.size()), argument.data(),
                         static_cast<int>(usage_line.size()), usage_line.data());
            return trouble;
        }
    }

    int status = clean;
    if (operands == 0) {
        status = scan_input("-", false);
    }
    options_end = false;
    for (char* argument : arguments.subspan(1)) {
        if (!options_end && is_option(argument)) {
            options_end = std::string_view{argument} == "--";
            continue;
        }
        status = std::max(status, int{scan_input(argument, operands >= 2)});
        if (std::ferror(stdout) != 0) {
            break; // nothing more can be printed
        }
    }
    return close_stdout() ? status : trouble;
}
