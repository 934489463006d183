#include <ca_programs/interruption.hpp>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace ca_programs {

namespace {

volatile std::sig_atomic_t signal_taken = 0;
// When the first signal came, in nanoseconds of CLOCK_MONOTONIC: written and read by the
// handler only, which SIGINT and SIGTERM never interrupt.
std::atomic<std::int64_t> first_taken_at{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a handler");
// Written to by the handler, so that a poll over the input wakes at once; both ends
// non-blocking. -1 before install_interruption().
std::array<int, 2> wake_pipe{-1, -1};

// The time now, as clock_gettime(2) gives it, which a handler may call.
std::int64_t monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

extern "C" void take_signal(int number)
{
    const std::int64_t now = monotonic_now();
    if (signal_taken != 0) {
        if (repeats_the_request(signal_taken, number,
                                std::chrono::nanoseconds{now - first_taken_at.load()})) {
            return;
        }
        // Completing the output takes too long for whoever asked again.
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    first_taken_at.store(now);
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
        // Each handler runs to its end before the other signal's starts.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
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
