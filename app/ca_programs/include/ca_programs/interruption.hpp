// SIGINT and SIGTERM end the input being read as if it had ended there: the first one only sets
// a flag and wakes the reading loop, which then completes that input's output and reads no
// further input. The same signal again within a second is the same request (GNU timeout sends
// its signal to the program, then to its process group); any other one while the output is
// being completed ends the program at once, killed by it.
#pragma once

#include <chrono>

namespace ca_programs {

// Installs the handlers of SIGINT and SIGTERM, but leaves a signal ignored when the program was
// started with it ignored (as a shell does for a job in the background). Writes to standard
// output restart after the handler, so a signal never fails a write.
void install_interruption();

// Whether SIGINT or SIGTERM has come.
bool interrupted();

// The end of a pipe to poll beside the input, readable once a signal has come; -1 if none.
int interruption_wake_descriptor();

// Whether the signal `number`, coming `since_first` after the first one, `first`, repeats its
// request: the same signal within a second. Safe in a signal handler.
constexpr bool repeats_the_request(int first, int number, std::chrono::nanoseconds since_first)
{
    return number == first && since_first < std::chrono::seconds{1};
}

} // namespace ca_programs
