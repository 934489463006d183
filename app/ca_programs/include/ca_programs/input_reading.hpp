// Reading one input of a stream program, a file, a pipe, a terminal or a network input, until it
// ends, a signal interrupts it, its time is up or the output fails; and the clock of its reports
// and of its stalls. Read a step at a time, so that one thread may read many inputs at once, or
// to the end, waiting on the one input between steps.
#pragma once

#include "fault_limit.hpp"
#include "function_ref.hpp"
#include "network_socket.hpp"

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ca_programs {

using clock = std::chrono::steady_clock;

// The times an input's reading keeps, from its start.
struct timing {
    std::optional<clock::duration> stop_after;   // then the input ends, as if it had there
    std::optional<clock::duration> report_every; // a report is due at each multiple
    // How long an input may stay without anything to read before it has stalled: none never
    // stalls; a regular file never does.
    std::optional<clock::duration> stall;
};

// Where the reading of an input ended: at its end; failed to open or read (errno in `error`);
// with the output failed; at SIGINT or SIGTERM; after timing.stop_after.
enum class reading { to_the_end, failed, stopped, interrupted, time_up };

struct outcome {
    reading how = reading::to_the_end;
    int error = 0;
};

// What the reading of an input hands its program, as it comes.
struct input_sink {
    function_ref<void()> opened;                                  // once, when it is open
    function_ref<void(std::span<const std::uint8_t>)> take_bytes; // its next bytes
    // A fault of the reading itself (a datagram's, a stall), and whether to write it: of each
    // kind, faults_written_per_second at most are in each second since the start, the others
    // only counted.
    function_ref<void(const conditional_access::fault&, bool write)> take_fault;
    // The faults of a kind that a second left unwritten, once it has passed or the input ended.
    suppressed_faults take_suppressed;
    function_ref<void(clock::duration)> report; // due at this time since its start
};

// The report of a program that makes none.
inline constexpr auto no_reports = [](clock::duration /*at*/) {};

// The most bytes read(2) is asked for at once.
inline constexpr std::size_t block_size = std::size_t{512} * 1024;

// Where a reading puts what it reads: a block for a file, a pipe or a terminal, slots for a
// socket's datagrams. A thread that reads several inputs keeps one for all of them; it is left
// unwritten, so only what reads fill is ever touched.
class reading_room {
  public:
    reading_room();

    [[nodiscard]] std::span<std::uint8_t> block() const
    {
        return {block_.get(), block_size};
    }
    datagram_slots& slots()
    {
        return slots_;
    }

  private:
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays,modernize-avoid-c-arrays): bytes unwritten
    std::unique_ptr<std::uint8_t[]> block_;
    datagram_slots slots_;
};

// One input open for reading, read a step at a time without waiting, so that a caller may read
// several at once: its clock, its stall, the faults of its reading limited per second, and for a
// network input its datagrams' reader and figures. A regular file is read block after block, as
// cat reads, in blocks of up to block_size: a file read so costs the kernel less than in cat's
// 128 KiB, and a block still fits a core's own cache beside the map's records, from which the
// packets are taken right after the copy (a larger block sends both the copy and the loop's
// reads out to the shared cache). Anything else is read when polled ready.
class input_reader {
  public:
    // The file, pipe or terminal open as `descriptor`, which its caller closes. A pipe or a
    // terminal stalls after times.stall; a regular file never does.
    input_reader(int descriptor, const timing& times);
    // The socket of a network input, which its caller closes, its datagrams read by `datagrams`.
    input_reader(int socket, const conditional_access::datagram_reader& datagrams,
                 const timing& times);

    // Does what needs no wait: when `readable` (its descriptor polled ready; a regular file
    // always is), one read, a block or the datagrams waiting, handed to `sink`; then what a
    // signal, a stall (an input_stalled fault, once per silence, after what the reorder window
    // held) and the times call for. Gives where the reading ended, or nothing while it goes on.
    std::optional<outcome> step(bool readable, reading_room& room, const input_sink& sink);

    // When a step is due without anything to read: a report, a stall, --stop-after, or the
    // counts of faults left unwritten. First hands `sink` those of a second that has passed, so
    // call it before each wait.
    clock::time_point next_step(const input_sink& sink);

    // Hands `sink` the counts of faults still held: the reading has ended.
    void finish(const input_sink& sink);

    [[nodiscard]] int descriptor() const
    {
        return descriptor_;
    }
    // Whether a step may read at any time, without a poll: a regular file.
    [[nodiscard]] bool always_ready() const
    {
        return regular_;
    }
    // Whether it has stalled and nothing came since.
    [[nodiscard]] bool stalled() const;
    // The datagrams received, and when the last one came (none before the first).
    [[nodiscard]] std::uint64_t datagrams() const
    {
        return datagrams_received_;
    }
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> last_datagram() const
    {
        return last_datagram_;
    }

  private:
    // What a signal, a stall and the times call for now: the end of the reading, or nothing.
    std::optional<outcome> due(const input_sink& sink);
    // Hands over whatever the input still holds (the reorder window's datagrams), and gives the
    // bytes taken: before a stall is said, and before the input ends at a signal or its time.
    std::uint64_t settle(const input_sink& sink);
    void take_fault(const conditional_access::fault& fault, const input_sink& sink);
    std::optional<outcome> read_block(std::span<std::uint8_t> block, const input_sink& sink);
    std::optional<outcome> read_datagrams(datagram_slots& slots, const input_sink& sink);

    int descriptor_;
    bool regular_ = false;
    std::optional<conditional_access::datagram_reader> network_;
    clock::time_point start_;
    clock::duration every_;
    clock::time_point deadline_ = clock::time_point::max();
    clock::time_point next_report_ = clock::time_point::max();
    std::optional<clock::duration> stall_;
    clock::time_point stalls_at_ = clock::time_point::max();
    fault_limit limit_;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t datagrams_received_ = 0;
    std::optional<std::chrono::system_clock::time_point> last_datagram_;
};

// Steps `reader` until its reading ends, waiting between steps until its descriptor can be read,
// a signal or its next step's time has come: everything printed so far is flushed before each
// wait, so that what a step brought reaches a terminal or a pipe before the program waits.
outcome read_to_the_end(input_reader& reader, reading_room& room, const input_sink& sink);

// Opens the input `name` (standard input for "-"), says so to `sink`, reads it to its end as
// read_to_the_end does, then closes it.
outcome read_file(const char* name, const timing& times, const input_sink& sink);

// Reads the network input whose socket is `socket` through `reader` to its end, as
// read_to_the_end does: a stall after times.stall without a datagram, from the start or the last
// one.
outcome read_socket(int socket, const conditional_access::datagram_reader& reader,
                    const timing& times, const input_sink& sink);

} // namespace ca_programs
