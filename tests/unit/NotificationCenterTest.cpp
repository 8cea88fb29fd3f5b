/*
 * Tests NotificationCenter's default center: observers get the posted name and object until
 * removed by the token addObserver returned, and a post from another thread is not delivered on
 * that thread but queued on MainQueue::shared and run on the thread that runs it.
 */
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/NotificationCenter.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace palora;
using namespace std::chrono_literals;

TEST(NotificationCenter, ObserversOfANameAreCalledUntilRemoved) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    auto token = center.addObserver(
        "a", [&](const std::string& name, const Json& object) { seen.push_back(name + object.dump()); });
    center.addObserver("b", [&](const std::string& name, const Json&) { seen.push_back(name); });
    // The object arrives as Json and is dumped to text, so the entry reads a1.
    center.post("a", 1);
    center.post("b");
    // After removal the second post of a is not seen.
    center.removeObserver(token);
    center.post("a", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b"}));
}

TEST(NotificationCenter, PostFromAnotherThreadIsDeliveredOnTheMainThread) {
    auto& center = NotificationCenter::defaultCenter();
    bool onMain = false;
    int calls = 0;
    center.addObserver(NotificationCenter::didEnterBackground, [&](const std::string&, const Json&) {
        onMain = MainQueue::shared().isMainThread();
        ++calls;
    });
    MainQueue::shared().runPending();  // this thread runs the queue
    std::thread([&] { center.post(NotificationCenter::didEnterBackground); }).join();
    // Nothing has run yet: delivery waits for the main queue.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return calls == 1; }, 5s));
    EXPECT_TRUE(onMain);
}
