#include <ca_programs/channel_threads.hpp>

#include <ca_programs/interruption.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ca_programs {

namespace {

constexpr clock::time_point never = clock::time_point::max();

// The epoll data of the signal's wake-up pipe, which no channel's position has.
constexpr std::uint64_t wake_up = std::numeric_limits<std::uint64_t>::max();

// A channel as one thread reads it.
struct watched_channel {
    channel* read = nullptr;
    std::size_t slot = 0; // on the board
    bool polled = false;  // waited on with epoll; else always ready, a regular file's way
    bool ready = false;   // the last wait found it readable
    bool live = true;
    clock::time_point next_step = clock::time_point::min();
    clock::time_point next_snapshot = never;
};

// The epoll instance of one thread, closed with it.
class epoll_set {
  public:
    epoll_set() : descriptor_{epoll_create1(EPOLL_CLOEXEC)} {}
    epoll_set(const epoll_set&) = delete;
    epoll_set& operator=(const epoll_set&) = delete;
    epoll_set(epoll_set&&) = delete;
    epoll_set& operator=(epoll_set&&) = delete;
    ~epoll_set()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }

    // Whether `watched` is now waited on for input, with `data` to tell it by.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a descriptor and its tag, named
    [[nodiscard]] bool add(int watched, std::uint64_t data) const
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = data;
        return descriptor_ >= 0 && watched >= 0 &&
               epoll_ctl(descriptor_, EPOLL_CTL_ADD, watched, &event) == 0;
    }

    // Stops waiting on `watched`, before it is closed: standard input, which stays open, would
    // else be found ready at every wait.
    void remove(int watched) const
    {
        if (descriptor_ >= 0 && watched >= 0) {
            epoll_ctl(descriptor_, EPOLL_CTL_DEL, watched, nullptr);
        }
    }

    // Waits `timeout` milliseconds at most for the events of `events`: how many came.
    [[nodiscard]] std::size_t wait(std::span<epoll_event> events, int timeout) const
    {
        if (descriptor_ < 0) {
            return 0;
        }
        const int got =
            epoll_wait(descriptor_, events.data(), static_cast<int>(events.size()), timeout);
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }

  private:
    int descriptor_;
};

// The milliseconds to wait from `now` until `until`, rounded up, a minute at most.
int timeout_until(clock::time_point until, clock::time_point now)
{
    if (until <= now) {
        return 0;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, 60'000));
}

// What one thread reads, and what it reads with.
struct share {
    share(std::vector<watched_channel> read, snapshot_board& published)
        : channels{std::move(read)}, board{published}
    {
    }

    std::vector<watched_channel> channels;
    snapshot_board& board;
    reading_room room;
    epoll_set waits;
    std::size_t live = 0;
};

// Ends `each`, whose reading ended `how`: its map printed and its last snapshot published, but at
// a signal, where it is only settled, for the caller to end in the order of the operands.
void end_channel(share& mine, watched_channel& each, const outcome& how)
{
    each.live = false;
    --mine.live;
    if (how.how != reading::interrupted) {
        if (each.polled) {
            mine.waits.remove(each.read->descriptor());
        }
        each.read->end(how);
        mine.board.publish(each.slot, each.read->snapshot());
    }
}

// Steps `each` if it is readable or a step of it is due at `now`, and publishes its snapshot when
// that is due.
void step_channel(share& mine, watched_channel& each, clock::time_point now)
{
    const bool readable = !each.polled || each.ready;
    if (readable || now >= each.next_step) {
        each.ready = false;
        if (const std::optional<outcome> end = each.read->step(readable, mine.room)) {
            end_channel(mine, each, *end);
            return;
        }
        each.next_step = each.read->next_step();
    }
    if (now >= each.next_snapshot) {
        mine.board.publish(each.slot, each.read->snapshot());
        each.next_snapshot = now + snapshot_period;
    }
}

// Waits for input on the channels still read, until the next step or snapshot due at most, and
// marks those found readable; without waiting when a channel is always ready. `last_wait` is when
// the wait before ended.
void wait_for_input(share& mine, std::span<epoll_event> events, clock::time_point last_wait)
{
    bool busy = false;
    clock::time_point next = never;
    for (const watched_channel& each : mine.channels) {
        if (each.live) {
            busy = busy || !each.polled;
            next = std::min({next, each.next_step, each.next_snapshot});
        }
    }
    int timeout = 0;
    if (!busy) {
        // Whatever was printed goes out before the wait, as a single input's reading does.
        std::fflush(stdout);
        std::fflush(stderr);
        const clock::time_point gathered = std::min(last_wait + least_time_between_waits, next);
        if (gathered > clock::now()) {
            std::this_thread::sleep_until(gathered);
        }
        timeout = timeout_until(next, clock::now());
    }
    const std::size_t came = mine.waits.wait(events, timeout);
    for (const epoll_event& event : events.first(came)) {
        if (event.data.u64 != wake_up) {
            mine.channels[event.data.u64].ready = true;
        }
    }
}

// The loop of one thread over its channels.
void read_some(std::vector<watched_channel> channels, snapshot_board& board)
{
    share mine{std::move(channels), board};
    // Should the wake-up not be waited on, a signal is still seen at the next snapshot's step.
    static_cast<void>(mine.waits.add(interruption_wake_descriptor(), wake_up));
    const clock::time_point start = clock::now();
    for (std::size_t at = 0; at < mine.channels.size(); ++at) {
        watched_channel& each = mine.channels[at];
        // What epoll cannot wait on (a regular file, /dev/null) is read whenever the thread can.
        each.polled = !each.read->always_ready() && mine.waits.add(each.read->descriptor(), at);
        each.next_snapshot = start + snapshot_period;
    }
    mine.live = mine.channels.size();
    std::vector<epoll_event> events(mine.channels.size() + 1);
    clock::time_point last_wait = start;
    while (mine.live > 0) {
        if (interrupted()) {
            // Each still read settles, and is left for the caller to end.
            for (watched_channel& each : mine.channels) {
                if (each.live) {
                    each.read->step(false, mine.room);
                }
            }
            return;
        }
        const clock::time_point now = clock::now();
        for (watched_channel& each : mine.channels) {
            if (each.live) {
                step_channel(mine, each, now);
            }
        }
        if (mine.live > 0) {
            wait_for_input(mine, events, last_wait);
            last_wait = clock::now();
        }
    }
}

} // namespace

void read_channels(std::span<channel* const> channels, std::size_t threads, snapshot_board& board)
{
    std::vector<std::vector<watched_channel>> shares;
    const auto live = static_cast<std::size_t>(std::count_if(
        channels.begin(), channels.end(), [](const channel* each) { return !each->ended(); }));
    shares.resize(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(live, 1)));
    std::size_t dealt = 0;
    for (std::size_t slot = 0; slot < channels.size(); ++slot) {
        if (!channels[slot]->ended()) {
            shares[dealt++ % shares.size()].push_back({.read = channels[slot], .slot = slot});
        }
    }
    if (live == 0) {
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(shares.size() - 1);
    for (std::size_t thread = 1; thread < shares.size(); ++thread) {
        workers.emplace_back(read_some, std::move(shares[thread]), std::ref(board));
    }
    // The first share is read on the caller's own thread.
    read_some(std::move(shares[0]), board);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

} // namespace ca_programs
