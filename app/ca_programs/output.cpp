/*
 * Chooses the stream for each message and keeps standard output and standard error in the order
 * they were written, though both may be buffered. Code that prints asks to_stdout or to_stderr for
 * its stream right before writing; a change of stream flushes the other one first. The report
 * functions build on these two: the plain ones write to standard error after the program's name,
 * while the channel ones put faults, suppressed counts and interruptions on standard output
 * without it. Troubles go to standard error in both, and also as JSON when that is asked for.
 */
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
// Null until the first request, so that one flushes nothing.
std::atomic<std::FILE*> last_written = nullptr;

} // namespace

std::FILE* to_stdout()
{
    // exchange reads the old stream and sets the new one in a single step, so two threads cannot
    // both see the same change. Of the requests out, out, err, out, only the third and the fourth
    // flush.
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
    // True once to_stdout has been called, whether or not the caller then printed anything.
    return anything_on_stdout.load(std::memory_order_relaxed);
}

bool output_failed()
{
    // The error flag of stdio stays set once a write fails. With a buffered stream, a failure
    // shows only after a flush has tried the write.
    return std::ferror(stdout) != 0;
}

void buffer_stderr()
{
    // Static because stderr uses the buffer until the process ends. setvbuf must come before any
    // other use of the stream, so this has to be called before the first message. From then on a
    // message may sit here until a flush or the exit.
    static std::array<char, std::size_t{64} * 1024> buffer{};
    std::setvbuf(stderr, buffer.data(), _IOFBF, buffer.size());
}

namespace {

// The lines below start with "PROGRAM: " on standard error, with nothing on standard output: a
// program's name, or an empty one.
struct line_start {
    // Both defaults are empty strings rather than null, as they are passed to %s; a line_start of
    // {} therefore prints no prefix at all.
    const char* program = "";
    const char* colon = "";
};

line_start on_stderr(const char* program)
{
    return {program, ": "};
}

// "PROGRAM: NAME: byte OFFSET: REASON" on `out`.
void say_fault(std::FILE* out, line_start start, const char* name,
               const conditional_access::fault& fault, conditional_access::PID_in_reason said)
{
    // Room for the reason's text, which must outlive the view printed below. The view need not end
    // in a null, hence the explicit length with %.*s.
    std::array<char, conditional_access::fault_reason_capacity> text{};
    const std::string_view reason = conditional_access::fault_reason(fault, text, said);
    std::fprintf(out, "%s%s%s: byte %llu: %.*s\n", start.program, start.colon, name,
                 static_cast<unsigned long long>(fault.offset), static_cast<int>(reason.size()),
                 reason.data());
}

void say_suppressed(std::FILE* out, line_start start, const char* name,
                    conditional_access::fault_kind kind, std::uint64_t count)
{
    const std::string_view kind_name = conditional_access::fault_kind_name(kind);
    std::fprintf(out, "%s%s%s: %llu more %.*s in the last second\n", start.program, start.colon,
                 name, static_cast<unsigned long long>(count), static_cast<int>(kind_name.size()),
                 kind_name.data());
}

void say_interruption(std::FILE* out, line_start start, const char* name, std::uint64_t bytes)
{
    std::fprintf(out, "%s%s%s: interrupted at byte %llu\n", start.program, start.colon, name,
                 static_cast<unsigned long long>(bytes));
}

void say_trouble(const char* program, const char* name, std::string_view reason)
{
    std::fprintf(to_stderr(), "%s: %s: %.*s\n", program, name, static_cast<int>(reason.size()),
                 reason.data());
}

} // namespace

void report_fault(const char* program, const char* input_name,
                  const conditional_access::fault& fault, conditional_access::PID_in_reason said)
{
    say_fault(to_stderr(), on_stderr(program), input_name, fault, said);
}

void report_trouble(const char* program, bool json, const char* input_name, std::string_view reason)
{
    // The text line comes first; to_stdout below then flushes it before the JSON object is
    // written.
    say_trouble(program, input_name, reason);
    if (json) {
        conditional_access::print_error_json(input_name, reason, to_stdout());
    }
}

void report_suppressed(const char* program, const char* input_name,
                       conditional_access::fault_kind kind, std::uint64_t count)
{
    say_suppressed(to_stderr(), on_stderr(program), input_name, kind, count);
}

void report_interruption(const char* program, const char* input_name, std::uint64_t bytes)
{
    say_interruption(to_stderr(), on_stderr(program), input_name, bytes);
}

void report_channel_fault(const char* channel, const conditional_access::fault& fault)
{
    say_fault(to_stdout(), {}, channel, fault, conditional_access::PID_in_reason::always);
}

void report_channel_suppressed(const char* channel, conditional_access::fault_kind kind,
                               std::uint64_t count)
{
    say_suppressed(to_stdout(), {}, channel, kind, count);
}

void report_channel_interruption(const char* channel, std::uint64_t bytes)
{
    say_interruption(to_stdout(), {}, channel, bytes);
}

void report_channel_trouble(const char* program, bool json, const char* channel,
                            std::string_view reason)
{
    say_trouble(program, channel, reason);
    if (json) {
        conditional_access::print_channel_error_json(channel, reason, to_stdout());
    }
}

} // namespace ca_programs
