// Reading one input of a stream program, a file, a pipe, a terminal or a network input, until it
// ends, a signal interrupts it, its time is up or the output fails; and the clock of its reports
// and of a network input's stalls. A regular file is read block after block; anything else is
// polled, beside the signal's wake-up pipe, with everything printed so far flushed before each
// wait, so that what a block brought reaches a terminal or a pipe before the program waits.
#pragma once

#include "interruption.hpp"
#include "network_input.hpp"

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace input_reading {

using clock = std::chrono::steady_clock;

// The times an input's reading keeps, from its start.
struct timing {
    std::optional<clock::duration> stop_after;   // then the input ends, as if it had there
    std::optional<clock::duration> report_every; // a report is due at each multiple
};

// Where the reading of an input ended: at its end; failed to open or read (errno in `error`);
// with the output failed; at SIGINT or SIGTERM; after timing.stop_after.
enum class reading { to_the_end, failed, stopped, interrupted, time_up };

struct outcome {
    reading how = reading::to_the_end;
    int error = 0;
};

// The clock of one input: the deadline of --stop-after and the next report, each never when
// not asked for.
class input_clock {
  public:
    explicit input_clock(const timing& times)
        : start_{clock::now()}, every_{times.report_every.value_or(clock::duration::zero())}
    {
        if (times.stop_after) {
            deadline_ = start_ + *times.stop_after;
        }
        if (times.report_every) {
            next_report_ = start_ + every_;
        }
    }

    // Calls `on_report` with the time since the start at which a report was due, when one was
    // due by `now`; reports missed while the program was held up are not made up for.
    template <typename On_report>
    void report_if_due(clock::time_point now, On_report& on_report)
    {
        if (now < next_report_) {
            return;
        }
        on_report(next_report_ - start_);
        // The first report time after `now`, in one step however many were missed.
        next_report_ += every_ * ((now - next_report_) / every_ + 1);
    }

    [[nodiscard]] bool time_up(clock::time_point now) const
    {
        return now >= deadline_;
    }

    // A poll wakes at `moment` too (a network input's stall), or no longer for `never`.
    void also_wake_at(clock::time_point moment)
    {
        also_ = moment;
    }

    // How long a poll at `now` may wait, in milliseconds rounded up; -1 for as long as it takes.
    [[nodiscard]] int poll_timeout(clock::time_point now) const
    {
        const clock::time_point first = std::min({deadline_, next_report_, also_});
        if (first == never) {
            return -1;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
        return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60'000));
    }

    static constexpr clock::time_point never = clock::time_point::max();

  private:
    clock::time_point start_;
    clock::duration every_;
    clock::time_point deadline_ = never;
    clock::time_point next_report_ = never;
    clock::time_point also_ = never;
};

// What the times of `timer` call for at `now`: a report when one is due, then the end of the
// reading when the output failed or the time is up.
template <typename On_report, typename Output_failed>
std::optional<reading> check_times(input_clock& timer, clock::time_point now, On_report& on_report,
                                   Output_failed& output_failed)
{
    timer.report_if_due(now, on_report);
    if (output_failed()) {
        return reading::stopped;
    }
    if (timer.time_up(now)) {
        return reading::time_up;
    }
    return std::nullopt;
}

// Waits until `input` can be read or a signal or a time of `timer` has come: 1 when `input` can
// be read (or has ended), 0 when it cannot yet, -1 when the poll failed (errno set).
inline int wait_for(int input, const input_clock& timer)
{
    // Whatever was printed goes out before the wait: a pipe or terminal shows it now.
    std::fflush(stdout);
    std::fflush(stderr);
    std::array<pollfd, 2> watched{pollfd{input, POLLIN, 0},
                                  pollfd{interruption::wake_descriptor(), POLLIN, 0}};
    const nfds_t count = watched[1].fd < 0 ? 1 : 2;
    if (poll(watched.data(), count, timer.poll_timeout(clock::now())) < 0) {
        return errno == EINTR ? 0 : -1;
    }
    return watched[0].revents != 0 ? 1 : 0;
}

// Reads `input`, open, to its end with read(2), as cat reads, but in blocks of 2 MiB: a file read
// so costs the kernel less than in cat's 128 KiB, and a block still fits the processor's
// last-level cache, from which the packets are taken right after the copy. Calls `on_block` with
// each block, `on_report` with the time of each report due, and stops early when
// `output_failed()` says so.
template <typename On_block, typename On_report, typename Output_failed>
outcome read_descriptor(int input, const timing& times, On_block&& on_block, On_report&& on_report,
                        Output_failed&& output_failed)
{
    static std::array<std::uint8_t, std::size_t{2048} * 1024> block{};
    input_clock timer{times};
    struct stat status {};
    const bool regular = fstat(input, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    while (true) {
        if (interruption::interrupted()) {
            return {reading::interrupted};
        }
        if (const std::optional<reading> end =
                check_times(timer, clock::now(), on_report, output_failed)) {
            return {*end};
        }
        if (!regular) {
            const int ready = wait_for(input, timer);
            if (ready < 0) {
                return {reading::failed, errno};
            }
            if (ready == 0) {
                continue; // a signal or a time came first
            }
        }
        const ssize_t got = read(input, block.data(), block.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return {reading::failed, errno};
        }
        if (got == 0) {
            return {reading::to_the_end};
        }
        on_block(std::span{block}.first(static_cast<std::size_t>(got)));
        if (output_failed()) {
            return {reading::stopped};
        }
    }
}

// Opens the input `name` (standard input for "-"), calls `on_open` and reads it as
// read_descriptor does, then closes it.
template <typename On_open, typename On_block, typename On_report, typename Output_failed>
outcome read_input(const char* name, const timing& times, On_open&& on_open, On_block&& on_block,
                   On_report&& on_report, Output_failed&& output_failed)
{
    const bool is_stdin = std::strcmp(name, "-") == 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode that way
    const int input = is_stdin ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        return {reading::failed, errno};
    }
    on_open();
    const outcome result = read_descriptor(input, times, on_block, on_report, output_failed);
    if (!is_stdin) {
        close(input);
    }
    return result;
}

// Reads the datagrams of the network input whose socket is `socket`, as read_descriptor reads a
// pipe, through `reader`: `on_block` gets each datagram's payload, `on_fault` each datagram's
// fault and, as soon as `stall` passes without a datagram (from the start or the last one), an
// input_stalled fault, once per silence.
template <typename On_block, typename On_fault, typename On_report, typename Output_failed>
outcome read_socket(int socket, conditional_access::datagram_reader& reader, const timing& times,
                    clock::duration stall, On_block&& on_block, On_fault&& on_fault,
                    On_report&& on_report, Output_failed&& output_failed)
{
    input_clock timer{times};
    clock::time_point stalls_at = clock::now() + stall;
    while (true) {
        if (interruption::interrupted()) {
            return {reading::interrupted};
        }
        const clock::time_point now = clock::now();
        if (now >= stalls_at) {
            const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(stall);
            on_fault(conditional_access::fault{
                .kind = conditional_access::fault_kind::input_stalled,
                .offset = reader.bytes_taken,
                .value = static_cast<std::uint32_t>(silence.count()),
            });
            stalls_at = input_clock::never;
        }
        if (const std::optional<reading> end = check_times(timer, now, on_report, output_failed)) {
            return {*end};
        }
        timer.also_wake_at(stalls_at);
        const int ready = wait_for(socket, timer);
        if (ready < 0) {
            return {reading::failed, errno};
        }
        if (ready == 0) {
            continue;
        }
        const std::ptrdiff_t received =
            network_input::receive_datagrams(socket, reader, on_block, on_fault);
        if (received < 0) {
            return {reading::failed, errno};
        }
        if (received > 0) {
            stalls_at = clock::now() + stall;
        }
        if (output_failed()) {
            return {reading::stopped};
        }
    }
}

} // namespace input_reading
