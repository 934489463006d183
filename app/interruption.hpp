// SIGINT and SIGTERM end the input being read as if it had ended there: the first one only sets
// a flag and wakes the reading loop, which then completes that input's output and reads no
// further input; a second one while that is under way ends the program at once, killed by it.
#pragma once

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace interruption {

inline volatile std::sig_atomic_t signal_taken = 0;
// Written to by the handler, so that a poll over the input wakes at once; both ends
// non-blocking. -1 before install().
inline std::array<int, 2> wake_pipe{-1, -1};

extern "C" inline void take_signal(int number)
{
    if (signal_taken != 0) {
        // Completing the output takes too long for whoever asked twice.
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    signal_taken = number;
    const char byte = 0;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], &byte, 1);
}

// Installs the handlers of SIGINT and SIGTERM, but leaves a signal ignored when the program was
// started with it ignored (as a shell does for a job in the background). Writes to standard
// output restart after the handler, so a signal never fails a write.
inline void install()
{
    if (pipe2(wake_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe = {-1, -1}; // without it, a signal is still seen after each read or poll
    }
    for (const int number : {SIGINT, SIGTERM}) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = take_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(number, &action, nullptr);
    }
}

// Whether SIGINT or SIGTERM has come.
inline bool interrupted()
{
    return signal_taken != 0;
}

// The end of the pipe to poll beside the input, readable once a signal has come; -1 if none.
inline int wake_descriptor()
{
    return wake_pipe[0];
}

} // namespace interruption
