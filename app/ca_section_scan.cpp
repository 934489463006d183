// The program entry of ca_section_scan: the command line, reading each input in large blocks,
// and printing the conditional access sections and faults the library finds in them.
#include "close_stdout.hpp"
#include "project_version.hpp"
#include <conditional_access/ca_section.hpp>
#include <conditional_access/ca_section_scanner.hpp>
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Pipes and other inputs that cannot be mapped are read in blocks that still fit the
// processor's caches.
constexpr std::size_t block_size = std::size_t{256} * 1024;
std::array<std::uint8_t, block_size> block;
ca::ca_section_scanner scanner;

// A regular file is scanned through a window mapped onto it, which spares the copy that read()
// makes, most of a scan's time from the page cache; the window bounds the memory it takes.
constexpr std::size_t window_size = std::size_t{2} * 1024 * 1024;

// The window mapped now, for on_bus_error, which runs in the middle of the scan.
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
std::atomic<std::uintptr_t> window_start{0};
std::atomic<std::size_t> window_length{0};
volatile std::sig_atomic_t input_shrank = 0;

// A file cut shorter while it is mapped makes its pages past the new end fault. Zero pages put
// in their place let the scan of the window run to its end, and input_shrank has what it finds
// there discarded. The fault comes from the scan's own reading of the window, never from inside
// the C library, so calling mmap here is safe.
extern "C" void on_bus_error(int /*signal*/, siginfo_t* info, void* /*context*/)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an address is compared
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = window_start.load();
    const std::size_t length = window_length.load();
    if (length > 0 && address >= start && address - start < length) {
        // The window's own address, mapped anew; scan_mapped unmaps it as it would the file's.
        // An anonymous mapping takes no file, and -1 says so.
        // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
        void* const zeros = mmap(reinterpret_cast<void*>(start), length, PROT_READ,
                                 // cppcheck-suppress invalidFunctionArg
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            input_shrank = 1;
            // cppcheck-suppress memleak
            return;
        }
    }
    // Not the window's: the access faults again on return, and the default action ends the
    // program as it would have without this handler.
    std::signal(SIGBUS, SIG_DFL);
}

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

enum class mapped_scan { done, not_mapped, shrank, failed };

// Scans the first `size` bytes of the regular file `input` window by window. not_mapped, with
// nothing scanned, when the file cannot be mapped; failed, with errno set, when a later window
// cannot be.
template <typename On_section, typename On_fault>
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor and a size, not alike
mapped_scan scan_mapped(int input, std::uint64_t size, On_section& on_section, On_fault& on_fault)
{
    for (std::uint64_t at = 0; at < size; at += window_size) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(window_size, size - at));
        void* const mapped =
            mmap(nullptr, length, PROT_READ, MAP_PRIVATE, input, static_cast<off_t>(at));
        if (mapped == MAP_FAILED) {
            // Only the first window can fail for want of mapping, and reading then serves; later
            // ones fail for want of memory, which reading would not mend.
            return at == 0 ? mapped_scan::not_mapped : mapped_scan::failed;
        }
        posix_madvise(mapped, length, POSIX_MADV_SEQUENTIAL);
        const std::span<const std::uint8_t> window{static_cast<const std::uint8_t*>(mapped),
                                                   length};
        // The handler compares addresses with it.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        window_start = reinterpret_cast<std::uintptr_t>(mapped);
        window_length = length;
        ca::scan_block(scanner, window, on_section, on_fault);
        window_length = 0;
        munmap(mapped, length);
        if (input_shrank != 0) {
            return mapped_scan::shrank;
        }
    }
    return mapped_scan::done;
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
    input_shrank = 0;
    // What the scan finds in a window whose file got shorter is not the file's, and is dropped.
    const auto on_section = [](std::span<const std::uint8_t> section_bytes, std::uint64_t) {
        if (input_shrank == 0) {
            ca::print_section_by_descriptor_length(section_bytes, stdout);
        }
    };
    const auto on_fault = [&](const ca::fault& fault) {
        if (input_shrank == 0) {
            faulted = true;
            report_fault(name, fault);
        }
    };
    ca::start_scan(scanner);
    exit_status status = clean;

    // A file is mapped from its start only; what it gains after its size was taken is read.
    struct stat about {};
    if (fstat(input, &about) == 0 && S_ISREG(about.st_mode) && about.st_size > 0 &&
        lseek(input, 0, SEEK_CUR) == 0) {
        const auto size = static_cast<std::uint64_t>(about.st_size);
        switch (scan_mapped(input, size, on_section, on_fault)) {
        case mapped_scan::done:
            if (lseek(input, static_cast<off_t>(size), SEEK_SET) < 0) {
                report_system_error(name, errno);
                status = trouble;
            }
            break;
        case mapped_scan::shrank:
            std::fprintf(stderr, "ca_section_scan: %s: the file got shorter while it was read\n",
                         name);
            status = trouble;
            break;
        case mapped_scan::failed:
            report_system_error(name, errno);
            status = trouble;
            break;
        case mapped_scan::not_mapped:
            break;
        }
    }
    while (status == clean) {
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
            return close_stdout("ca_section_scan") ? clean : trouble;
        } else if (argument == "--version") {
            std::printf("ca_section_scan %s\n", project_version);
            return close_stdout("ca_section_scan") ? clean : trouble;
        } else {
            std::fprintf(stderr, "ca_section_scan: unknown option '%.*s'\n%.*s",
                         static_cast<int>(argument.size()), argument.data(),
                         static_cast<int>(usage_line.size()), usage_line.data());
            return trouble;
        }
    }

    struct sigaction bus_error {};
    bus_error.sa_sigaction = on_bus_error;
    bus_error.sa_flags = SA_SIGINFO;
    sigemptyset(&bus_error.sa_mask);
    sigaction(SIGBUS, &bus_error, nullptr);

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
    return close_stdout("ca_section_scan") ? status : trouble;
}
