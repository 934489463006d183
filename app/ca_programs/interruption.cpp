#include <ca_programs/interruption.hpp>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ca_programs {

namespace {

volatile std::sig_atomic_t signal_taken = 0;
// Written to by the handler, so that a poll over the input wakes at once; both ends
// non-blocking. -1 before install_interruption().
std::array<int, 2> wake_pipe{-1, -1};

extern "C" void take_signal(int number)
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

} // namespace

void install_interruption()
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

bool interrupted()
{
    return signal_taken != 0;
}

int interruption_wake_descriptor()
{
    return wake_pipe[0];
}

} // namespace ca_programs
