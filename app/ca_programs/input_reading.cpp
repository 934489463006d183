/*
 * Reads one input step by step and passes its bytes, faults, reports and stalls to the caller's
 * sink. read_file and read_socket each build a reader and a room, run read_to_the_end, then call
 * finish for the fault counts still held. The loop alternates step, which reads if it may and then
 * lets due look at signals and times, with a wait bounded by next_step. The read functions push
 * the stall time forward, and due acts once it has passed.
 */
#include <ca_programs/input_reading.hpp>

#include <ca_programs/interruption.hpp>
#include <ca_programs/output.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ca_programs {

namespace {

// A time that is not set: no clock reading reaches it, it drops out of the minimum in next_step,
// and wait_for takes it as a wait without a timeout.
constexpr clock::time_point never = clock::time_point::max();

// Whether `descriptor` is open on a regular file, which is always ready and never stalls.
bool is_regular(int descriptor)
{
    struct stat status {};
    // A descriptor that fstat cannot examine counts as not regular, so it is polled before each
    // read.
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

// Waits until `input` can be read, a signal has come or `until` has: 1 when `input` can be read
// (or has ended), 0 when it cannot yet, -1 when the poll failed (errno set).
int wait_for(int input, clock::time_point until)
{
    // Whatever was printed goes out before the wait: a pipe or terminal shows it now.
    std::fflush(stdout);
    std::fflush(stderr);
    std::array<pollfd, 2> watched{pollfd{input, POLLIN, 0},
                                  pollfd{interruption_wake_descriptor(), POLLIN, 0}};
    // Without a wake descriptor only the input is polled.
    const nfds_t count = watched[1].fd < 0 ? 1 : 2;
    int timeout = -1;
    if (until != never) {
        // Rounded up, as 0.4 ms cut to 0 would make the loop spin until the time came. A time
        // already past is clamped to 0, since poll takes a negative timeout as no limit. The cap
        // of a minute keeps the value within an int; a longer wait just returns 0 and the loop
        // waits again.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60'000));
    }
    if (poll(watched.data(), count, timeout) < 0) {
        // A signal that cuts the poll short is no failure: the next step asks interrupted().
        return errno == EINTR ? 0 : -1;
    }
    // Any event counts, a hang-up or an error too, so that the read itself finds the end or the
    // errno. When only the wake descriptor is ready this gives 0, and the next step sees the
    // signal without reading.
    return watched[0].revents != 0 ? 1 : 0;
}

} // namespace

reading_room::reading_room()
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    : block_{std::make_unique_for_overwrite<std::uint8_t[]>(block_size)}
{
}

input_reader::input_reader(int descriptor, const timing& times)
    : descriptor_{descriptor}, regular_{is_regular(descriptor)}, start_{clock::now()},
      every_{times.report_every.value_or(clock::duration::zero())},
      stall_{regular_ ? std::nullopt : times.stall}, limit_{start_}
{
    if (regular_) {
        posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if (times.stop_after) {
        deadline_ = start_ + *times.stop_after;
    }
    // Without reports every_ stays zero; due divides by it only once next_report_ has come, which
    // then does not happen.
    if (times.report_every) {
        next_report_ = start_ + every_;
    }
    if (stall_) {
        stalls_at_ = start_ + *stall_;
    }
}

input_reader::input_reader(int socket, const conditional_access::datagram_reader& datagrams,
                           const timing& times)
    : input_reader{socket, times}
{
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): a delegating constructor's
    network_ = datagrams;
}

bool input_reader::stalled() const
{
    // With a stall time set, the constructor and every read that brings something set stalls_at_
    // to a real time; only due puts it back to never, when it says the stall.
    return stall_ && stalls_at_ == never;
}

std::uint64_t input_reader::settle(const input_sink& sink)
{
    if (!network_) {
        return bytes_read_;
    }
    conditional_access::release_held_datagrams(
        *network_, [&](std::span<const std::uint8_t> payload) { sink.take_bytes(payload); },
        [&](const conditional_access::fault& fault) { take_fault(fault, sink); });
    return network_->bytes_taken;
}

void input_reader::take_fault(const conditional_access::fault& fault, const input_sink& sink)
{
    const bool write = limit_.admits(fault.kind, clock::now(), sink.take_suppressed);
    sink.take_fault(fault, write);
}

// The order decides which end is given when several hold: a signal comes before the rest. The
// output is checked after the stall and the report, whose writes may have failed, and the deadline
// comes last, so a report due at that same moment is still made.
std::optional<outcome> input_reader::due(const input_sink& sink)
{
    if (interrupted()) {
        settle(sink);
        return outcome{reading::interrupted};
    }
    const clock::time_point now = clock::now();
    if (now >= stalls_at_) {
        // Said once per silence: not again before something is read.
        stalls_at_ = never;
        const std::uint64_t offset = settle(sink);
        // The fault carries the stall time asked for, not the silence measured: 2.5 s gives 2500.
        const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(*stall_);
        take_fault(
            conditional_access::fault{
                .kind = conditional_access::fault_kind::input_stalled,
                .offset = offset,
                .value = static_cast<std::uint32_t>(silence.count()),
                // A network input's stall tells itself from a pipe's so.
                .reference = network_ ? 0U : 1U,
            },
            sink);
    }
    if (now >= next_report_) {
        sink.report(next_report_ - start_);
        // The first report time after `now`, in one step however many were missed: reports
        // missed while the program was held up are not made up for.
        next_report_ += every_ * ((now - next_report_) / every_ + 1);
    }
    if (output_failed()) {
        return outcome{reading::stopped};
    }
    if (now >= deadline_) {
        settle(sink);
        return outcome{reading::time_up};
    }
    return std::nullopt;
}

std::optional<outcome> input_reader::read_block(std::span<std::uint8_t> block,
                                                const input_sink& sink)
{
    const ssize_t got = read(descriptor_, block.data(), block.size());
    // Nothing was there after all: the reading goes on and the stall time stays as it was.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return std::nullopt;
    }
    if (got < 0) {
        return outcome{reading::failed, errno};
    }
    if (got == 0) {
        return outcome{reading::to_the_end};
    }
    if (stall_) {
        stalls_at_ = clock::now() + *stall_;
    }
    bytes_read_ += static_cast<std::size_t>(got);
    sink.take_bytes(block.first(static_cast<std::size_t>(got)));
    return std::nullopt;
}

std::optional<outcome> input_reader::read_datagrams(datagram_slots& slots, const input_sink& sink)
{
    const auto take_payload = [&](std::span<const std::uint8_t> payload) {
        sink.take_bytes(payload);
    };
    const auto take_reading_fault = [&](const conditional_access::fault& fault) {
        take_fault(fault, sink);
    };
    const std::ptrdiff_t received =
        receive_datagrams(descriptor_, slots, [&](std::span<const std::uint8_t> datagram) {
            conditional_access::read_datagram(*network_, datagram, take_payload,
                                              take_reading_fault);
        });
    if (received < 0) {
        return outcome{reading::failed, errno};
    }
    // An empty call leaves the stall time alone. Every datagram received ends a silence, whatever
    // read_datagram made of it.
    if (received > 0) {
        if (stall_) {
            stalls_at_ = clock::now() + *stall_;
        }
        datagrams_received_ += static_cast<std::uint64_t>(received);
        // Wall-clock time, unlike the steady clock that measures stalls and reports.
        last_datagram_ = std::chrono::system_clock::now();
    }
    return std::nullopt;
}

std::optional<outcome> input_reader::step(bool readable, reading_room& room, const input_sink& sink)
{
    if (readable) {
        if (std::optional<outcome> end =
                network_ ? read_datagrams(room.slots(), sink) : read_block(room.block(), sink)) {
            return end;
        }
        // Checked before due, which would name a signal first: a failed output ends the reading as
        // stopped even when a signal has come too.
        if (output_failed()) {
            return outcome{reading::stopped};
        }
    }
    return due(sink);
}

clock::time_point input_reader::next_step(const input_sink& sink)
{
    limit_.sum_up(clock::now(), sink.take_suppressed);
    return std::min({deadline_, next_report_, stalls_at_, limit_.next_sum()});
}

void input_reader::finish(const input_sink& sink)
{
    limit_.sum_up_all(sink.take_suppressed);
}

outcome read_to_the_end(input_reader& reader, reading_room& room, const input_sink& sink)
{
    // The first step reads nothing, so a signal or a time that came before any read is seen.
    bool readable = false;
    while (true) {
        if (const std::optional<outcome> end = reader.step(readable, room, sink)) {
            return *end;
        }
        // A regular file skips the wait and its flush; signals and times are still seen, between
        // blocks, by step.
        if (reader.always_ready()) {
            readable = true;
            continue;
        }
        // next_step runs before wait_for flushes, so the fault counts it hands over go out before
        // the wait.
        const int ready = wait_for(reader.descriptor(), reader.next_step(sink));
        if (ready < 0) {
            return {reading::failed, errno};
        }
        readable = ready > 0;
    }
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
    outcome result;
    {
        reading_room room;
        input_reader reader{input, times};
        result = read_to_the_end(reader, room, sink);
        reader.finish(sink);
    }
    // Standard input is left open. The errno of a failed read is already in the result, so close
    // cannot change it.
    if (!is_stdin) {
        close(input);
    }
    return result;
}

// Neither calls sink.opened nor closes the socket; both are left to the caller. The reader works
// on its own copy of the datagram reader, so the caller's stays unchanged.
outcome read_socket(int socket, const conditional_access::datagram_reader& reader,
                    const timing& times, const input_sink& sink)
{
    reading_room room;
    input_reader datagrams{socket, reader, times};
    const outcome result = read_to_the_end(datagrams, room, sink);
    datagrams.finish(sink);
    return result;
}

} // namespace ca_programs
