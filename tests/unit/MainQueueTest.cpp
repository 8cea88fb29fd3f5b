/*
 * Tests MainQueue on a ManualClock, where time moves only inside runFor and a delayed task runs
 * once virtual time reaches its deadline, and on the real clock. The fixture installs the manual
 * clock with setClock in SetUp, before any task is posted. The tests check deadline order, tasks
 * posted from other threads, runUntil's timeout, stop and the main-thread check, and the order in
 * which plain posts run.
 */
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace palora;
using namespace std::chrono_literals;

namespace {
struct ManualQueue : testing::Test {
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        queue.setClock(clock);
    }
    MainQueue queue;
    std::shared_ptr<ManualClock> clock;
};
}  // namespace

TEST_F(ManualQueue, DelayedPostRunsWhenVirtualTimeReachesItAndNotBefore) {
    bool ran = false;
    queue.postAfter(30s, [&] { ran = true; });
    // One millisecond short of the deadline, so the timer must not run.
    queue.runFor(30s - 1ms);
    EXPECT_FALSE(ran);
    queue.runFor(1ms);
    EXPECT_TRUE(ran);
}

TEST_F(ManualQueue, TimersRunInDeadlineOrderWithTheClockAtTheirDeadline) {
    std::vector<std::pair<int, Clock::duration>> seen;
    const auto start = clock->now();
    queue.postAfter(20s, [&] { seen.emplace_back(2, clock->now() - start); });
    queue.postAfter(10s, [&] { seen.emplace_back(1, clock->now() - start); });
    // Same deadline as the first 20s timer and posted after it, so it runs after it: equal
    // deadlines keep their posting order.
    queue.postAfter(20s, [&] { seen.emplace_back(3, clock->now() - start); });
    // A timer that reschedules itself sees its own deadline as "now", so its chain is exact.
    std::function<void()> tick = [&] {
        seen.emplace_back(0, clock->now() - start);
        // Each call reposts itself 15s later, giving runs at 15, 30 and 45s; at 45s the condition
        // is false and the chain ends.
        if (clock->now() - start < 45s) queue.postAfter(15s, tick);
    };
    queue.postAfter(15s, tick);
    queue.runFor(60s);
    std::vector<std::pair<int, Clock::duration>> expected{{1, 10s}, {0, 15s}, {2, 20s}, {3, 20s}, {0, 30s}, {0, 45s}};
    EXPECT_EQ(seen, expected);
    // runFor leaves the clock at the full span even though no timer is due at its end.
    EXPECT_EQ(clock->now() - start, 60s);
}

TEST_F(ManualQueue, WorkPostedFromAnotherThreadRunsWhileVirtualTimeStandsStill) {
    bool timerRan = false;
    queue.postAfter(1s, [&] { timerRan = true; });
    std::atomic<int> completions{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) queue.post([&] { ++completions; });
    });
    // True once the predicate holds; virtual time does not move while waiting, so the 1s timer
    // stays unrun.
    EXPECT_TRUE(queue.runUntil([&] { return completions == 3; }, 5s));
    worker.join();
    EXPECT_FALSE(timerRan);
}

TEST(MainQueue, RealClockTimerFiresAndRunUntilTimesOut) {
    MainQueue queue;
    bool ran = false;
    queue.postAfter(20ms, [&] { ran = true; });
    EXPECT_TRUE(queue.runUntil([&] { return ran; }, 5s));
    // Nothing can make the predicate true, so this waits out the 30ms on the real clock and
    // reports false.
    EXPECT_FALSE(queue.runUntil([] { return false; }, 30ms));
}

TEST(MainQueue, RunReturnsAfterStopAndTellsTheMainThread) {
    MainQueue queue;
    bool onMain = false;
    bool offMain = true;
    // Asked on another thread before the queue has run.
    std::thread other([&] { offMain = queue.isMainThread(); });
    other.join();
    queue.post([&] {
        onMain = queue.isMainThread();
        queue.stop();
    });
    // Blocks until the task calls stop; the thread running the queue is the one isMainThread
    // reports as main.
    queue.run();
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(offMain);
}

TEST(MainQueue, PostsRunInOrderAndTasksMayPostMore) {
    MainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        // Posted while the queue runs, it goes after the already queued task 2 and still runs
        // within this runPending.
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    queue.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
