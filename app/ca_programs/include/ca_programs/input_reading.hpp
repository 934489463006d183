// Reading one input of a stream program, a file, a pipe, a terminal or a network input, until it
// ends, a signal interrupts it, its time is up or the output fails; and the clock of its reports
// and of its stalls. A regular file is read block after block; anything else is
// polled, beside the signal's wake-up pipe, with everything printed so far flushed before each
// wait, so that what a block brought reaches a terminal or a pipe before the program waits.
#pragma once

#include "fault_limit.hpp"
#include "function_ref.hpp"

#include <conditional_access/datagram_reader.hpp>
#include <conditional_access/fault.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Reads `input`, open, to its end with read(2), as cat reads, but in blocks of up to block_size:
// a file read so costs the kernel less than in cat's 128 KiB, and a block still fits a core's
// own cache beside the map's records, from which the packets are taken right after the copy
// (a larger block sends both the copy and the loop's reads out to the shared cache). Hands
// `sink` each block, each report due and, for a pipe or a terminal, an input_stalled fault as
// soon as times.stall passes without anything read, once per silence; stops early when the
// output has failed.
outcome read_descriptor(int input, const timing& times, const input_sink& sink);

// Opens the input `name` (standard input for "-"), says so to `sink` and reads it as
// read_descriptor does, then closes it.
outcome read_file(const char* name, const timing& times, const input_sink& sink);

// Reads the datagrams of the network input whose socket is `socket`, as read_descriptor reads a
// pipe, through `reader`: `sink` gets the payloads and faults of the datagrams and, as soon as
// times.stall passes without a datagram (from the start or the last one), an input_stalled
// fault, once per silence. What the reader holds is handed over before a stall, and at the end
// of the reading, a signal's or --stop-after's.
outcome read_socket(int socket, conditional_access::datagram_reader& reader, const timing& times,
                    const input_sink& sink);

} // namespace ca_programs
