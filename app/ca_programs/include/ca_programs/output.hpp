// The two output streams of a stream program, kept in the order of events, and the lines every
// such program writes on standard error: faults, trouble, an interruption.
#pragma once

#include <conditional_access/fault.hpp>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace ca_programs {

// Standard output and standard error are both buffered; each is flushed before the other is
// written to, so that in a terminal or a pipe that takes both they keep the order of events.
// Every write goes through these two.
std::FILE* to_stdout();
std::FILE* to_stderr();

// Whether anything was written to standard output through to_stdout.
bool stdout_written();

// Whether a write to standard output failed: that ends the whole run, as nothing more could be
// shown.
bool output_failed();

// Gives standard error a buffer of its own, so that a stream with a fault in every packet does
// not cost a write(2) a line.
void buffer_stderr();

// Says `fault` of the input `input_name` on standard error, as "PROGRAM: NAME: byte OFFSET:
// REASON", REASON saying the PID as `said` tells.
void report_fault(
    const char* program, const char* input_name, const conditional_access::fault& fault,
    conditional_access::PID_in_reason said = conditional_access::PID_in_reason::but_section_checks);

// Says that the input `input_name` could not be opened or read, as "PROGRAM: NAME: REASON" on
// standard error and, when `json`, as {"type":"error","file":NAME,"reason":REASON} on standard
// output, so that a script reading the objects knows the input was skipped.
void report_trouble(const char* program, bool json, const char* input_name,
                    std::string_view reason);

// Says, in text, that `count` faults of `kind` of the input `input_name` were found in the
// second that has just passed and not written: "PROGRAM: NAME: N more KIND in the last second".
void report_suppressed(const char* program, const char* input_name,
                       conditional_access::fault_kind kind, std::uint64_t count);

// Says, in text, where a signal ended the input `input_name`: "PROGRAM: NAME: interrupted at
// byte N", N the bytes taken.
void report_interruption(const char* program, const char* input_name, std::uint64_t bytes);

// Standard output held by the thread that makes this, for one whole line or object: the writes of
// other threads wait until it is gone. A thread may hold it again while it holds it.
class stdout_held {
  public:
    stdout_held()
    {
        flockfile(stdout);
    }
    stdout_held(const stdout_held&) = delete;
    stdout_held& operator=(const stdout_held&) = delete;
    stdout_held(stdout_held&&) = delete;
    stdout_held& operator=(stdout_held&&) = delete;
    ~stdout_held()
    {
        funlockfile(stdout);
    }
};

// The lines of a monitor's channel, on standard output under the channel's name alone:
// "CHANNEL: byte OFFSET: REASON" (REASON saying the PID of every fault that has one),
// "CHANNEL: N more KIND in the last second" and "CHANNEL: interrupted at byte N".
void report_channel_fault(const char* channel, const conditional_access::fault& fault);
void report_channel_suppressed(const char* channel, conditional_access::fault_kind kind,
                               std::uint64_t count);
void report_channel_interruption(const char* channel, std::uint64_t bytes);

// Says that the channel `channel` could not be opened or read, as "PROGRAM: CHANNEL: REASON" on
// standard error and, when `json`, as {"type":"error","channel":CHANNEL,"reason":REASON} on
// standard output.
void report_channel_trouble(const char* program, bool json, const char* channel,
                            std::string_view reason);

} // namespace ca_programs
