// The rules of the stream programs' reading that need no input to show: which second signal
// repeats the first one's request, and how many faults of a kind are written in a second.
#include <ca_programs/fault_limit.hpp>
#include <ca_programs/interruption.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// GNU timeout sends its signal to the program and then to its process group: the same signal
// again within a second asks nothing new; a later one, or the other signal, asks to end at once.
TEST(Interruption, TakesTheSameSignalWithinASecondForTheSameRequest)
{
    struct Case {
        int first;
        int number;
        std::chrono::nanoseconds since_first;
        bool repeats;
    };
    for (const Case& c : std::vector<Case>{
             {SIGINT, SIGINT, 0ns, true},
             {SIGINT, SIGINT, 50ms, true},
             {SIGTERM, SIGTERM, 999'999'999ns, true},
             {SIGINT, SIGINT, 1s, false},
             {SIGTERM, SIGTERM, 1500ms, false},
             {SIGINT, SIGTERM, 0ns, false},
             {SIGTERM, SIGINT, 50ms, false},
         }) {
        EXPECT_EQ(ca_programs::repeats_the_request(c.first, c.number, c.since_first), c.repeats)
            << c.first << " then " << c.number << " " << c.since_first.count() << " ns after";
    }
}

// Faults of one kind at given times since the input's start, and what the limit makes of them:
// "written" or "counted" for each, and "N KIND" when it sums up a second.
TEST(FaultLimit, WritesTenOfAKindEachSecondAndCountsTheRest)
{
    using enum conditional_access::fault_kind;
    using clock = ca_programs::fault_limit::clock;
    const clock::time_point start{std::chrono::hours{100}};
    struct Fault_at {
        conditional_access::fault_kind kind;
        std::chrono::milliseconds at;
    };
    const auto limited = [&](const std::vector<Fault_at>& faults, std::chrono::milliseconds end) {
        ca_programs::fault_limit limit{start};
        std::vector<std::string> said;
        const auto suppressed = [&](conditional_access::fault_kind kind, std::uint64_t count) {
            said.push_back(std::to_string(count) + " " +
                           std::string{conditional_access::fault_kind_name(kind)});
        };
        std::string run; // "w" for each written, "c" for each counted, in a row
        for (const Fault_at& fault : faults) {
            if (limit.admits(fault.kind, start + fault.at, suppressed)) {
                run += 'w';
            } else {
                run += 'c';
            }
            if (limit.next_sum() != clock::time_point::max()) {
                // Due at the end of the second the fault came in.
                EXPECT_EQ(limit.next_sum() - start,
                          std::chrono::ceil<std::chrono::seconds>(fault.at + 1ms));
            }
        }
        limit.sum_up(start + end, suppressed);
        said.insert(said.begin(), run);
        return said;
    };
    const auto burst = [](conditional_access::fault_kind kind, std::size_t count,
                          std::chrono::milliseconds from) {
        return std::vector<Fault_at>(count, Fault_at{kind, from});
    };
    const auto joined = [](std::vector<Fault_at> first, const std::vector<Fault_at>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };

    EXPECT_EQ(limited(burst(datagram_not_RTP, 10, 0ms), 5s),
              (std::vector<std::string>{"wwwwwwwwww"}));
    EXPECT_EQ(limited(burst(datagram_not_RTP, 13, 999ms), 999ms),
              (std::vector<std::string>{"wwwwwwwwwwccc"})); // the second has not ended
    EXPECT_EQ(limited(burst(datagram_not_RTP, 13, 999ms), 1000ms),
              (std::vector<std::string>{"wwwwwwwwwwccc", "3 datagram_not_RTP"}));
    // Each kind on its own, summed up in the order of their values.
    EXPECT_EQ(limited(joined(burst(RTP_duplicate, 12, 200ms), burst(datagram_not_RTP, 11, 300ms)),
                      1500ms),
              (std::vector<std::string>{"wwwwwwwwwwccwwwwwwwwwwc", "1 datagram_not_RTP",
                                        "2 RTP_duplicate"}));
    // A new second writes ten again, and first sums up the one before.
    EXPECT_EQ(
        limited(joined(burst(RTP_packets_lost, 11, 100ms), burst(RTP_packets_lost, 11, 2100ms)),
                2500ms),
        (std::vector<std::string>{"wwwwwwwwwwcwwwwwwwwwwc", "1 RTP_packets_lost"}));
}

TEST(FaultLimit, SumsUpTheSecondUnderWayAtTheEnd)
{
    using clock = ca_programs::fault_limit::clock;
    const clock::time_point start{};
    ca_programs::fault_limit limit{start};
    std::uint64_t counted = 0;
    const auto suppressed = [&](conditional_access::fault_kind /*kind*/, std::uint64_t count) {
        counted += count;
    };
    for (int fault = 0; fault < 25; ++fault) {
        limit.admits(conditional_access::fault_kind::input_stalled, start + 1500ms, suppressed);
    }
    EXPECT_EQ(limit.next_sum(), start + 2s);
    limit.sum_up_all(suppressed);

    EXPECT_EQ(counted, 15U);
    EXPECT_EQ(limit.next_sum(), clock::time_point::max());
}

} // namespace
