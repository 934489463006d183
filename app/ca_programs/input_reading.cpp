#include <ca_programs/input_reading.hpp>

#include <ca_programs/interruption.hpp>
#include <ca_programs/network_socket.hpp>
#include <ca_programs/output.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ca_programs {

namespace {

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

    // Hands `sink` the time since the start at which a report was due, when one was due by
    // `now`; reports missed while the program was held up are not made up for.
    void report_if_due(clock::time_point now, const input_sink& sink)
    {
        if (now < next_report_) {
            return;
        }
        sink.report(next_report_ - start_);
        // The first report time after `now`, in one step however many were missed.
        next_report_ += every_ * ((now - next_report_) / every_ + 1);
    }

    [[nodiscard]] clock::time_point start() const
    {
        return start_;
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
std::optional<reading> check_times(input_clock& timer, clock::time_point now,
                                   const input_sink& sink)
{
    timer.report_if_due(now, sink);
    if (output_failed()) {
        return reading::stopped;
    }
    if (timer.time_up(now)) {
        return reading::time_up;
    }
    return std::nullopt;
}

// The faults of the reading itself, limited per second since the start as fault_limit says,
// handed to the sink.
class reading_faults {
  public:
    reading_faults(clock::time_point start, const input_sink& sink) : limit_{start}, sink_{sink} {}

    void take(const conditional_access::fault& fault)
    {
        const bool write = limit_.admits(fault.kind, clock::now(), sink_.take_suppressed);
        sink_.take_fault(fault, write);
    }

    // The counts of a second that has passed by `now`; when those of the one under way are due.
    clock::time_point sum_up(clock::time_point now)
    {
        limit_.sum_up(now, sink_.take_suppressed);
        return limit_.next_sum();
    }

    // The counts still held: the reading ends.
    void finish()
    {
        limit_.sum_up_all(sink_.take_suppressed);
    }

  private:
    fault_limit limit_;
    const input_sink& sink_;
};

// An input's stall: as soon as `stall` passes without anything read, from the start or the
// last read, once per silence; never without `stall`.
class stall_watch {
  public:
    // `reference` tells the input_stalled fault of a network input (0) from a pipe's (1).
    stall_watch(std::optional<clock::duration> stall, clock::time_point start,
                std::uint32_t reference)
        : stall_{stall}, reference_{reference}
    {
        came(start);
    }

    // Something was read at `now`.
    void came(clock::time_point now)
    {
        stalls_at_ = stall_ ? now + *stall_ : input_clock::never;
    }

    // The input_stalled fault, at `offset`, when the silence has lasted long enough by `now`:
    // then not again before something is read.
    std::optional<conditional_access::fault> stalled(clock::time_point now, std::uint64_t offset)
    {
        if (now < stalls_at_) {
            return std::nullopt;
        }
        stalls_at_ = input_clock::never;
        const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(*stall_);
        return conditional_access::fault{
            .kind = conditional_access::fault_kind::input_stalled,
            .offset = offset,
            .value = static_cast<std::uint32_t>(silence.count()),
            .reference = reference_,
        };
    }

    // When the input stalls if nothing is read before; never once it has.
    [[nodiscard]] clock::time_point next() const
    {
        return stalls_at_;
    }

  private:
    std::optional<clock::duration> stall_;
    std::uint32_t reference_;
    clock::time_point stalls_at_ = input_clock::never;
};

// Waits until `input` can be read or a signal or a time of `timer` has come: 1 when `input` can
// be read (or has ended), 0 when it cannot yet, -1 when the poll failed (errno set).
int wait_for(int input, const input_clock& timer)
{
    // Whatever was printed goes out before the wait: a pipe or terminal shows it now.
    std::fflush(stdout);
    std::fflush(stderr);
    std::array<pollfd, 2> watched{pollfd{input, POLLIN, 0},
                                  pollfd{interruption_wake_descriptor(), POLLIN, 0}};
    const nfds_t count = watched[1].fd < 0 ? 1 : 2;
    if (poll(watched.data(), count, timer.poll_timeout(clock::now())) < 0) {
        return errno == EINTR ? 0 : -1;
    }
    return watched[0].revents != 0 ? 1 : 0;
}

} // namespace

outcome read_descriptor(int input, const timing& times, const input_sink& sink)
{
    // The reading's own block, allocated once for the input and left unwritten: only the pages
    // that reads fill are ever touched.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
    const std::span<std::uint8_t, block_size> block{storage.get(), block_size};
    input_clock timer{times};
    struct stat status {};
    const bool regular = fstat(input, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // A regular file never stalls: it is always ready.
    reading_faults faults{timer.start(), sink};
    stall_watch stall{regular ? std::nullopt : times.stall, timer.start(), 1};
    std::uint64_t bytes_read = 0;
    const auto read_to_the_end = [&]() -> outcome {
        while (true) {
            if (interrupted()) {
                return {reading::interrupted};
            }
            const clock::time_point now = clock::now();
            if (const std::optional<conditional_access::fault> stalled =
                    stall.stalled(now, bytes_read)) {
                faults.take(*stalled);
            }
            if (const std::optional<reading> end = check_times(timer, now, sink)) {
                return {*end};
            }
            if (!regular) {
                timer.also_wake_at(std::min(stall.next(), faults.sum_up(now)));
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
            stall.came(clock::now());
            bytes_read += static_cast<std::size_t>(got);
            sink.take_bytes(block.first(static_cast<std::size_t>(got)));
            if (output_failed()) {
                return {reading::stopped};
            }
        }
    };
    const outcome result = read_to_the_end();
    faults.finish();
    return result;
}

outcome read_file(const char* name, const timing& times, const input_sink& sink)
{
    const bool is_stdin = std::strcmp(name, "-") == 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode that way
    const int input = is_stdin ? STDIN_FILENO : open(name, O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        return {reading::failed, errno};
    }
    sink.opened();
    const outcome result = read_descriptor(input, times, sink);
    if (!is_stdin) {
        close(input);
    }
    return result;
}

outcome read_socket(int socket, conditional_access::datagram_reader& reader, const timing& times,
                    const input_sink& sink)
{
    datagram_slots slots;
    input_clock timer{times};
    reading_faults faults{timer.start(), sink};
    stall_watch stall{times.stall, timer.start(), 0};
    const auto take_payload = [&](std::span<const std::uint8_t> payload) {
        sink.take_bytes(payload);
    };
    const auto take_fault = [&](const conditional_access::fault& fault) { faults.take(fault); };
    // What the reorder window holds comes before a stall, and before the end of the input.
    const auto release = [&] {
        conditional_access::release_held_datagrams(reader, take_payload, take_fault);
    };
    const auto take_datagram = [&](std::span<const std::uint8_t> datagram) {
        conditional_access::read_datagram(reader, datagram, take_payload, take_fault);
    };
    const auto read_to_the_end = [&]() -> outcome {
        while (true) {
            if (interrupted()) {
                release();
                return {reading::interrupted};
            }
            const clock::time_point now = clock::now();
            if (now >= stall.next()) {
                release();
                faults.take(*stall.stalled(now, reader.bytes_taken));
            }
            if (const std::optional<reading> end = check_times(timer, now, sink)) {
                if (*end == reading::time_up) {
                    release();
                }
                return {*end};
            }
            timer.also_wake_at(std::min(stall.next(), faults.sum_up(now)));
            const int ready = wait_for(socket, timer);
            if (ready < 0) {
                return {reading::failed, errno};
            }
            if (ready == 0) {
                continue;
            }
            const std::ptrdiff_t received = receive_datagrams(socket, slots, take_datagram);
            if (received < 0) {
                return {reading::failed, errno};
            }
            if (received > 0) {
                stall.came(clock::now());
            }
            if (output_failed()) {
                return {reading::stopped};
            }
        }
    };
    const outcome result = read_to_the_end();
    faults.finish();
    return result;
}

} // namespace ca_programs
