/*
 * Tests the reconnect backoff. Each call to next() returns a wait that doubles from the initial
 * value, is moved by a jitter factor drawn from the injected random source, and is capped at the
 * maximum; reset() starts both the sequence and the attempt count over. A fixed random value makes
 * every wait exact.
 */
#include "platform/socketio/SocketIOBackoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace palora {
namespace {

using std::chrono::milliseconds;

std::vector<long> waits(SocketIOBackoff& backoff, int count) {
    std::vector<long> out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<long>(backoff.next().count()));
    return out;
}

TEST(SocketIOBackoff, DoublesFromOneSecondUpToFive) {
    // A random value of 0.5 means no jitter: 1000, 2000, 4000, then 8000 capped to 5000.
    SocketIOBackoff backoff(milliseconds(1000), milliseconds(5000), 0.5, [] { return 0.5; });  // no jitter
    EXPECT_EQ(waits(backoff, 6), (std::vector<long>{1000, 2000, 4000, 5000, 5000, 5000}));
    EXPECT_EQ(backoff.attempts(), 6u);
}

TEST(SocketIOBackoff, JitterMovesEachWaitByUpToHalfAndNeverPastTheMaximum) {
    SocketIOBackoff low(milliseconds(1000), milliseconds(5000), 0.5, [] { return 0.0; });
    // With 0.0 each wait is halved: 1000 becomes 500 and the capped 5000 becomes 2500. With
    // 0.999999 the factor is just under 1.5, giving 1499 and 2999, and 6000 is capped to 5000, so
    // the cap is applied after jitter.
    EXPECT_EQ(waits(low, 5), (std::vector<long>{500, 1000, 2000, 2500, 2500}));
    SocketIOBackoff high(milliseconds(1000), milliseconds(5000), 0.5, [] { return 0.999999; });
    EXPECT_EQ(waits(high, 4), (std::vector<long>{1499, 2999, 5000, 5000}));
}

TEST(SocketIOBackoff, StartsAgainAfterReset) {
    SocketIOBackoff backoff(milliseconds(1000), milliseconds(5000), 0.5, [] { return 0.5; });
    waits(backoff, 10);
    backoff.reset();
    EXPECT_EQ(backoff.attempts(), 0u);
    EXPECT_EQ(backoff.next(), milliseconds(1000));
}

TEST(SocketIOBackoff, ManyAttemptsStayAtTheMaximum) {
    SocketIOBackoff backoff(milliseconds(1000), milliseconds(5000), 0.5, [] { return 0.5; });
    // After 5000 doublings the wait still equals the maximum and does not overflow.
    waits(backoff, 5000);
    EXPECT_EQ(backoff.next(), milliseconds(5000));
}

TEST(SocketIOBackoff, DefaultRandomStaysWithinTheJitterBand) {
    SocketIOBackoff backoff;
    for (int i = 0; i < 200; ++i) {
        backoff.reset();
        // With the default random source, the first wait after reset lies in [500, 1500) ms.
        const auto first = backoff.next();
        EXPECT_GE(first, milliseconds(500));
        EXPECT_LT(first, milliseconds(1500));
    }
}

}  // namespace
}  // namespace palora
