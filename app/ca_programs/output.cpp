#include <ca_programs/output.hpp>

#include <conditional_access/json_lines.hpp>

#include <array>
#include <atomic>
#include <cstddef>

namespace ca_programs {

namespace {

// The process has one standard output and one standard error, so their order is kept here once;
// atomic, as a monitor's threads write to both.
std::atomic<bool> anything_on_stdout = false;
std::atomic<std::FILE*> last_written = nullptr;

} // namespace

std::FILE* to_stdout()
{
    if (last_written.exchange(stdout, std::memory_order_relaxed) == stderr) {
        std::fflush(stderr);
    }
    anything_on_stdout.store(true, std::memory_order_relaxed);
    return stdout;
}

std::FILE* to_stderr()
{
    if (last_written.exchange(stderr, std::memory_order_relaxed) == stdout) {
        std::fflush(stdout);
    }
    return stderr;
}

bool stdout_written()
{
    return anything_on_stdout.load(std::memory_order_relaxed);
}

bool output_failed()
{
    return std::ferror(stdout) != 0;
}

void buffer_stderr()
{
    static std::array<char, std::size_t{64} * 1024> buffer{};
    std::setvbuf(stderr, buffer.data(), _IOFBF, buffer.size());
}

void report_fault(const char* program, const char* input_name,
                  const conditional_access::fault& fault, conditional_access::PID_in_reason said)
{
    std::array<char, conditional_access::fault_reason_capacity> text{};
    const std::string_view reason = conditional_access::fault_reason(fault, text, said);
    std::fprintf(to_stderr(), "%s: %s: byte %llu: %.*s\n", program, input_name,
                 static_cast<unsigned long long>(fault.offset), static_cast<int>(reason.size()),
                 reason.data());
}

void report_trouble(const char* program, bool json, const char* input_name, std::string_view reason)
{
    std::fprintf(to_stderr(), "%s: %s: %.*s\n", program, input_name,
                 static_cast<int>(reason.size()), reason.data());
    if (json) {
        conditional_access::print_error_json(input_name, reason, to_stdout());
    }
}

void report_suppressed(const char* program, const char* input_name,
                       conditional_access::fault_kind kind, std::uint64_t count)
{
    const std::string_view name = conditional_access::fault_kind_name(kind);
    std::fprintf(to_stderr(), "%s: %s: %llu more %.*s in the last second\n", program, input_name,
                 static_cast<unsigned long long>(count), static_cast<int>(name.size()),
                 name.data());
}

void report_interruption(const char* program, const char* input_name, std::uint64_t bytes)
{
    std::fprintf(to_stderr(), "%s: %s: interrupted at byte %llu\n", program, input_name,
                 static_cast<unsigned long long>(bytes));
}

} // namespace ca_programs
