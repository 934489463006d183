// A channel: one input read for its map, a file, a pipe or a terminal, or a network input's
// socket, with its reading, its mapper and the faults, reports and map it gives, said in the
// voice of the program that reads it. Stepped without waiting, so that one thread may read many
// channels; ca_stream_map reads each of its inputs as one channel, waiting on it. A channel is
// touched by one thread at a time.
#pragma once

#include "channel_snapshot.hpp"
#include "command_line.hpp"
#include "input_reading.hpp"

#include <conditional_access/fault.hpp>
#include <conditional_access/fault_summary.hpp>
#include <conditional_access/stream_mapper.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace ca_programs {

// How a program says what a channel finds.
enum class channel_voice : std::uint8_t {
    // As ca_stream_map: each fault on standard error as "PROGRAM: NAME: byte OFFSET: REASON" (in
    // JSON only in the objects of the map and its reports), the input named "file":NAME in JSON,
    // and a "file:NAME" line before the text of each input when there are two or more.
    map,
    // As ca_monitor: everything on standard output under the channel's name, each fault as found
    // in JSON too, "channel":NAME in place of "file":NAME; each line or object written whole.
    monitor,
};

// The faults of a JSON object, held until it is printed: the first 10,000 of them, and past
// those a count by kind, so that a feed watched for months holds no more.
struct kept_faults {
    static constexpr std::size_t most = 10'000;

    std::vector<conditional_access::fault> faults;
    conditional_access::fault_summary not_kept{};

    void add(const conditional_access::fault& fault);
    // Prints them as the JSON object's faults, and ends the object.
    void print_and_end(std::FILE* out) const;
};

class channel {
  public:
    // The channel of `given`, read as `line` says (which must outlive it), speaking in `voice` with
    // the words of `program`. Nothing is opened yet.
    channel(operand given, const command_line& line, const char* program, channel_voice voice);
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;
    channel(channel&&) = delete;
    channel& operator=(channel&&) = delete;
    ~channel();

    // Opens its input (standard input for "-"): false, the trouble said and the channel ended
    // with exit status 2, when it cannot be.
    bool open();

    // One step of its reading (input_reader::step): when `readable`, what its input has, mapped;
    // then the faults, reports and ends that are due. Gives where the reading ended, or nothing.
    std::optional<outcome> step(bool readable, reading_room& room);

    // When a step is due without anything to read (input_reader::next_step); call before a wait.
    clock::time_point next_step();

    // Ends the channel where its reading ended, `how`: its map finished, checked and printed with
    // the faults of its end, or the trouble said. Gives its exit status.
    exit_status end(const outcome& how);

    // Reads the open channel until its reading ends, waiting on it between steps, then ends it.
    exit_status read_to_the_end(reading_room& room);

    // The channel's figures now: its last ones once it ended.
    [[nodiscard]] std::shared_ptr<const channel_snapshot> snapshot() const;

    [[nodiscard]] int descriptor() const
    {
        return descriptor_;
    }
    // Whether a step may read at any time, without a poll (a regular file).
    [[nodiscard]] bool always_ready() const
    {
        return reader_ && reader_->always_ready();
    }
    [[nodiscard]] bool ended() const
    {
        return status_.has_value();
    }
    // Its exit status once ended.
    [[nodiscard]] exit_status status() const
    {
        return status_.value_or(clean);
    }

  private:
    // Hands `body` the sink of the channel's reading, whose callables live for the call.
    template <typename Body>
    decltype(auto) with_sink(Body&& body);

    void take_fault(const conditional_access::fault& fault, bool write);
    void take_suppressed(conditional_access::fault_kind kind, std::uint64_t count) const;
    void report(clock::duration at);
    void print_end(reading how);
    void say_trouble(const char* step, int error);
    [[nodiscard]] std::shared_ptr<channel_snapshot> take_snapshot() const;

    operand given_;
    const command_line& line_;
    const char* program_;
    channel_voice voice_;
    int descriptor_ = -1;
    std::optional<input_reader> reader_;
    std::unique_ptr<conditional_access::stream_mapper> mapper_;
    conditional_access::fault_summary summary_{};
    kept_faults kept_;         // of the map's JSON object
    kept_faults since_report_; // of the next report's, in JSON with reports
    std::uint64_t datagrams_lost_ = 0;
    std::optional<exit_status> status_;
    std::shared_ptr<const channel_snapshot> last_snapshot_; // once ended
};

} // namespace ca_programs
