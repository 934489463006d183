/*
 * Reads one input into a stream mapper, hands on its faults as they come and prints its map at the
 * end. open() makes the reader; step() and next_step(), or read_to_the_end() alone, then drive it
 * through a sink whose callbacks feed the mapper and take_fault(). What take_fault() counts in
 * summary_ later decides the exit status. end() lets the reader finish, closes the input, prints
 * the map unless reading failed or was stopped, and keeps a last snapshot. The voice chooses the
 * wording throughout: map for a program that reads its inputs in turn, monitor for channels
 * printed side by side.
 */
#include <ca_programs/channel.hpp>

#include <ca_programs/network_socket.hpp>
#include <ca_programs/output.hpp>
#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/json_lines.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace ca_programs {

namespace ca = conditional_access;

namespace {

// Unix time in seconds, as the snapshot keeps it.
double unix_seconds(std::chrono::system_clock::time_point when)
{
    // The fraction is kept: 1500 ms after the epoch gives 1.5.
    return std::chrono::duration<double>{when.time_since_epoch()}.count();
}

} // namespace

// Keeps the first faults whole, up to `most`, and only counts those after them, so that a flood of
// faults cannot grow the memory without bound.
void kept_faults::add(const ca::fault& fault)
{
    if (faults.size() < most) {
        faults.push_back(fault);
    } else {
        ca::count_fault(not_kept, fault);
    }
}

// Prints the kept faults, then closes the JSON object that the caller has begun, with the count of
// those not kept. `first` tells the printer which fault opens the list.
void kept_faults::print_and_end(std::FILE* out) const
{
    bool first = true;
    for (const ca::fault& fault : faults) {
        ca::print_stream_map_json_fault(fault, first, out);
        first = false;
    }
    ca::print_stream_map_json_end(not_kept, out);
}

channel::channel(operand given, const command_line& line, const char* program, channel_voice voice)
    : given_{std::move(given)}, line_{line}, program_{program}, voice_{voice},
      mapper_{std::make_unique<ca::stream_mapper>()}
{
    ca::start_map(*mapper_, line.format, line.limits);
}

// A descriptor is still held here only when end() was not reached, since end() sets it to -1;
// standard input is left open, as the channel did not open it.
channel::~channel()
{
    if (descriptor_ >= 0 && descriptor_ != STDIN_FILENO) {
        close(descriptor_);
    }
}

// Callers pass errno as `error` straight after the failing call, before anything here can change
// it. A null `step` leaves the system's reason alone, as for a file that cannot be opened.
void channel::say_trouble(const char* step, int error)
{
    std::string reason;
    if (step != nullptr) {
        reason.append(step).append(": ");
    }
    reason += std::strerror(error);
    if (voice_ == channel_voice::map) {
        report_trouble(program_, line_.json, given_.name, reason);
        return;
    }
    // A channel whose NAME is not its INPUT says which input failed.
    if (given_.channel != given_.name && !given_.network) {
        reason = std::string{given_.name} + ": " + reason;
    }
    // end() already has such a hold when print_end() comes to take_fault(), which takes another,
    // so one thread must be able to nest them.
    const stdout_held held;
    report_channel_trouble(program_, line_.json, given_.channel.c_str(), reason);
}

// On failure the trouble is said, status_ is set and reader_ stays empty; end() and
// take_snapshot() look at reader_ to know that nothing was ever read.
bool channel::open()
{
    timing times{line_.stop_after, line_.report_every, line_.stall};
    if (given_.network) {
        const char* failed_step = "";
        descriptor_ = open_network_input(*given_.network, failed_step);
        if (descriptor_ < 0) {
            say_trouble(failed_step, errno);
            status_ = trouble;
            return false;
        }
        // A network input is watched for silence even when no --stall was given, after 1 s; other
        // inputs keep the empty value and so have no default.
        times.stall = line_.stall.value_or(std::chrono::seconds{1});
        reader_.emplace(descriptor_,
                        ca::datagram_reader{.framing = given_.network->framing,
                                            .reorder_window = line_.reorder},
                        times);
    } else {
        const bool is_stdin = std::strcmp(given_.name, "-") == 0;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open(2) takes its mode that way
        descriptor_ = is_stdin ? STDIN_FILENO : ::open(given_.name, O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) {
            say_trouble(nullptr, errno);
            status_ = trouble;
            return false;
        }
        reader_.emplace(descriptor_, times);
    }
    if (voice_ == channel_voice::map) {
        print_file_line(line_, given_.name);
    }
    return true;
}

// Builds a sink over callbacks that live in this frame and runs `body` with it, so `body` must be
// done with the sink when it returns. Its result is passed through unchanged.
template <typename Body>
decltype(auto) channel::with_sink(Body&& body)
{
    const auto opened = [] {};
    const auto on_fault = [this](const ca::fault& fault) { take_fault(fault, true); };
    const auto take_bytes = [&](std::span<const std::uint8_t> block) {
        ca::map_block(*mapper_, block, on_fault);
    };
    // The reader decides with `write` whether its fault is written or only counted; the faults of
    // the mapper above are written without exception.
    const auto take_reading_fault = [this](const ca::fault& fault, bool write) {
        take_fault(fault, write);
    };
    const auto suppressed = [this](ca::fault_kind kind, std::uint64_t count) {
        take_suppressed(kind, count);
    };
    const auto report_at = [this](clock::duration at) { report(at); };
    return body(input_sink{opened, take_bytes, take_reading_fault, suppressed, report_at});
}

void channel::take_fault(const ca::fault& fault, bool write)
{
    // Counted before `write` is looked at, so a fault held back from the output still makes the
    // exit status faults_found.
    ca::count_fault(summary_, fault);
    // One fault can stand for several lost datagrams: a value of 5 adds 5 here.
    if (fault.kind == ca::fault_kind::RTP_packets_lost) {
        datagrams_lost_ += fault.value;
    }
    // Only the JSON objects list faults again later, so text output keeps none. since_report_ is
    // filled only when reports are asked for, as report() is what empties it.
    if (line_.json) {
        kept_.add(fault);
        if (line_.report_every) {
            since_report_.add(fault);
        }
    }
    if (!write) {
        return;
    }
    if (voice_ == channel_voice::map) {
        // In JSON, the map and each report carry them.
        if (!line_.json) {
            report_fault(program_, given_.name, fault, ca::PID_in_reason::always);
        }
        return;
    }
    const stdout_held held;
    if (line_.json) {
        ca::print_channel_fault_json(given_.channel, std::chrono::system_clock::now(), fault,
                                     to_stdout());
    } else {
        report_channel_fault(given_.channel.c_str(), fault);
    }
}

// Adds nothing to summary_: take_fault() counts a fault even when told not to write it, and
// counting here would double it.
void channel::take_suppressed(ca::fault_kind kind, std::uint64_t count) const
{
    if (voice_ == channel_voice::map) {
        // The map's JSON objects hold them all.
        if (!line_.json) {
            report_suppressed(program_, given_.name, kind, count);
        }
        return;
    }
    const stdout_held held;
    if (line_.json) {
        ca::print_channel_suppressed_json(given_.channel, kind, count, to_stdout());
    } else {
        report_channel_suppressed(given_.channel.c_str(), kind, count);
    }
}

// The map so far, every byte taken counted, without the checks of its end, with the faults
// found since the report before.
void channel::report(clock::duration at)
{
    ca::stream_map map = ca::make_stream_map(*mapper_);
    // Every byte taken so far, as the map at an interruption counts them.
    map.bytes = ca::bytes_taken(mapper_->framer);
    const stdout_held held;
    std::FILE* const out = to_stdout();
    const bool monitor = voice_ == channel_voice::monitor;
    if (line_.json) {
        const auto now = std::chrono::system_clock::now();
        if (monitor) {
            ca::print_channel_report_json_start(given_.channel, now, map, out);
        } else {
            ca::print_stream_map_json_report_start(given_.name, now, map, out);
        }
        since_report_.print_and_end(out);
    } else {
        // 2500 ms prints as "2.500 s": the quotient gives the seconds, the remainder the three
        // digits after the point.
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        std::fprintf(out, "%s%sreport at %lld.%03lld s\n", monitor ? given_.channel.c_str() : "",
                     monitor ? ": " : "", static_cast<long long>(milliseconds / 1000),
                     static_cast<long long>(milliseconds % 1000));
        ca::print_stream_map(map, out);
    }
    // Emptied after printing, so that the next report begins with the faults found from here on;
    // kept_ still has them for the final map.
    since_report_ = {};
}

// Sets the mapper's block time to the present in Unix milliseconds before reading, so that the
// blocks mapped during this step go with that time.
std::optional<outcome> channel::step(bool readable, reading_room& room)
{
    mapper_->block_time = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return with_sink([&](const input_sink& sink) { return reader_->step(readable, room, sink); });
}

clock::time_point channel::next_step()
{
    return with_sink([&](const input_sink& sink) { return reader_->next_step(sink); });
}

exit_status channel::read_to_the_end(reading_room& room)
{
    // The namespace is spelled out because this method hides the free function of the same name.
    const outcome how = with_sink(
        [&](const input_sink& sink) { return ca_programs::read_to_the_end(*reader_, room, sink); });
    return end(how);
}

// The end of the map, its input read to its end or else cut short: its last faults, the checks of
// the whole input, the map itself.
void channel::print_end(reading how)
{
    // Only an input read to its end is finished as complete; an interrupted one is finished as
    // cut. finish_map() comes before the map is made, so that what it still adds is in the map.
    const bool interrupted = how == reading::interrupted;
    const auto on_fault = [this](const ca::fault& fault) { take_fault(fault, true); };
    ca::finish_map(*mapper_, on_fault,
                   how == reading::to_the_end ? ca::input_end::complete : ca::input_end::cut);
    const ca::stream_map map = ca::make_stream_map(*mapper_);
    const std::vector<ca::fault> found_at_the_end = ca::check_stream_map(map);
    std::FILE* const out = to_stdout();
    if (voice_ == channel_voice::monitor) {
        // Said as found, before the map that shows them.
        for (const ca::fault& fault : found_at_the_end) {
            take_fault(fault, true);
        }
        if (line_.json) {
            ca::print_channel_map_json_start("map", given_.channel, map, interrupted, out);
            kept_.print_and_end(out);
            return;
        }
        std::fprintf(out, "%s: map\n", given_.channel.c_str());
        ca::print_stream_map(map, out);
        ca::print_fault_summary(summary_, out);
        if (interrupted) {
            report_channel_interruption(given_.channel.c_str(), mapper_->framer.offset);
        }
        return;
    }
    // Here the faults of the final checks bypass take_fault(), which would write them at once:
    // they are counted now but written after the map.
    for (const ca::fault& fault : found_at_the_end) {
        ca::count_fault(summary_, fault);
    }
    if (line_.json) {
        for (const ca::fault& fault : found_at_the_end) {
            kept_.add(fault);
        }
        ca::print_stream_map_json_start("map", given_.name, map, interrupted, out);
        kept_.print_and_end(out);
        return;
    }
    ca::print_stream_map(map, out);
    for (const ca::fault& fault : found_at_the_end) {
        report_fault(program_, given_.name, fault, ca::PID_in_reason::always);
    }
    ca::print_fault_summary(summary_, to_stdout());
    if (interrupted) {
        report_interruption(program_, given_.name, mapper_->framer.offset);
    }
}

// For an input that was opened, call this once, after its last step; it gives the status that the
// channel keeps.
exit_status channel::end(const outcome& how)
{
    if (!reader_) {
        return status(); // never opened
    }
    // Before the close and before print_end(), because finishing can still hand bytes and faults
    // to the sink.
    with_sink([&](const input_sink& sink) { reader_->finish(sink); });
    if (descriptor_ != STDIN_FILENO) {
        close(descriptor_);
    }
    descriptor_ = -1;
    if (how.how == reading::failed) {
        say_trouble(given_.network ? "cannot receive" : nullptr, how.error);
        status_ = trouble;
    } else if (how.how == reading::stopped) {
        status_ = trouble;
    } else {
        // One hold covers the last faults, the map and the summary, which keeps them together in
        // the output.
        const stdout_held held;
        print_end(how.how);
        status_ = summary_.kinds_counted > 0 ? faults_found : clean;
    }
    // Taken when the status is settled and the descriptor let go; from now on snapshot() gives
    // this same object.
    last_snapshot_ = take_snapshot();
    return *status_;
}

// Makes a new object at each call. Without a reader, as after a failed open(), `up` is false and
// the datagram fields keep their defaults.
std::shared_ptr<channel_snapshot> channel::take_snapshot() const
{
    auto taken = std::make_shared<channel_snapshot>();
    taken->name = given_.channel;
    taken->up = reader_ && !ended() && !reader_->stalled();
    taken->network = given_.network.has_value();
    if (reader_) {
        taken->datagrams = reader_->datagrams();
        if (const auto last = reader_->last_datagram()) {
            taken->last_datagram_time = unix_seconds(*last);
        }
    }
    taken->datagrams_lost = datagrams_lost_;
    taken->map = ca::make_stream_map(*mapper_);
    if (!ended()) {
        taken->map.bytes = ca::bytes_taken(mapper_->framer);
    }
    taken->faults = summary_;
    taken->taken_at = unix_seconds(std::chrono::system_clock::now());
    return taken;
}

std::shared_ptr<const channel_snapshot> channel::snapshot() const
{
    if (last_snapshot_) {
        return last_snapshot_;
    }
    return take_snapshot();
}

} // namespace ca_programs
