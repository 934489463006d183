// The rules of the stream programs' reading that need no input to show: which second signal
// repeats the first one's request.
#include <ca_programs/interruption.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

} // namespace
