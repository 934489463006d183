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

// What one input's reading keeps between two reads: its clock, its faults and its stall.
class reading_state {
  public:
    // `stall_reference` tells a network input's stalls (0) from a pipe's (1).
    reading_state(const timing& times, const input_sink& sink, std::optional<clock::duration> stall,
                  std::uint32_t stall_reference)
        : timer_{times}, faults_{timer_.start(), sink},
          stall_{stall, timer_.start(), stall_reference}, sink_{sink}
    {
    }

    [[nodiscard]] const input_sink& sink() const
    {
        return sink_;
    }

    reading_faults& faults()
    {
        return faults_;
    }

    // What a signal, a stall and the times call for now, before the next wait: the end of the
    // reading, or nothing. `settle` hands over whatever the input still holds, and gives the
    // bytes taken: before a stall is said, and before the input ends at a signal or its time.
    std::optional<reading> due(function_ref<std::uint64_t()> settle)
    {
        if (interrupted()) {
            settle();
            return reading::interrupted;
        }
        const clock::time_point now = clock::now();
        if (now >= stall_.next()) {
            const std::uint64_t offset = settle();
            faults_.take(*stall_.stalled(now, offset));
        }
        timer_.report_if_due(now, sink_);
        if (output_failed()) {
            return reading::stopped;
        }
        if (timer_.time_up(now)) {
            settle();
            return reading::time_up;
        }
        return std::nullopt;
    }

    // Waits until `input` can be read, or a signal or a time has come: as wait_for.
    int wait(int input)
    {
        timer_.also_wake_at(std::min(stall_.next(), faults_.sum_up(clock::now())));
        return wait_for(input, timer_);
    }

    // Something was read.
    void came()
    {
        stall_.came(clock::now());
    }

  private:
    input_clock timer_;
    reading_faults faults_;
    stall_watch stall_;
    const input_sink& sink_;
};

// The blocks of `input` read into `block` and handed over, until the reading ends.
outcome read_blocks(int input, bool regular, std::span<std::uint8_t> block, reading_state& state)
{
    std::uint64_t bytes_read = 0;
    const auto settle = [&] { return bytes_read; };
    while (true) {
        if (const std::optional<reading> end = state.due(settle)) {
            return {*end};
        }
        if (!regular) {
            const int ready = state.wait(input);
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
        state.came();
        bytes_read += static_cast<std::size_t>(got);
        state.sink().take_bytes(block.first(static_cast<std::size_t>(got)));
        if (output_failed()) {
            return {reading::stopped};
        }
    }
}

// The datagrams waiting on `socket` taken through `reader` and handed over, until the reading
// ends.
outcome read_datagrams(int socket, conditional_access::datagram_reader& reader,
                       datagram_slots& slots, reading_state& state)
{
    const input_sink& sink = state.sink();
    const auto take_payload = [&](std::span<const std::uint8_t> payload) {
        sink.take_bytes(payload);
    };
    const auto take_fault = [&](const conditional_access::fault& fault) {
        state.faults().take(fault);
    };
    // What the reorder window holds comes before a stall, and before the end of the input.
    const auto settle = [&] {
        conditional_access::release_held_datagrams(reader, take_payload, take_fault);
        return reader.bytes_taken;
    };
    const auto take_datagram = [&](std::span<const std::uint8_t> datagram) {
        conditional_access::read_datagram(reader, datagram, take_payload, take_fault);
    };
    while (true) {
        if (const std::optional<reading> end = state.due(settle)) {
            return {*end};
        }
        const int ready = state.wait(socket);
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
            state.came();
        }
        if (output_failed()) {
            return {reading::stopped};
        }
    }
}

} // namespace

outcome read_descriptor(int input, const timing& times, const input_sink& sink)
{
    // The reading's own block, allocated once for the input and left unwritten: only the pages
    // that reads fill are ever touched.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
    struct stat status {};
    const bool regular = fstat(input, &status) == 0 && S_ISREG(status.st_mode);
    if (regular) {
        posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // A regular file never stalls: it is always ready.
    reading_state state{times, sink, regular ? std::nullopt : times.stall, 1};
    const outcome result = read_blocks(input, regular, {storage.get(), block_size}, state);
    state.faults().finish();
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
    reading_state state{times, sink, times.stall, 0};
    const outcome result = read_datagrams(socket, reader, slots, state);
    state.faults().finish();
    return result;
}

} // namespace ca_programs
