/*
 * Integration tests of the online-user subscription against the sync service. An observer records
 * each count the core reports, and the tests check that record, the list kept in onlineUsers and
 * what went out on the socket. A subscribe or unsubscribe made before the socket connects waits in
 * the manager's emitBuffer and is sent on connect. Reports arrive as sync events: "t" carries a
 * count and "n" a user list. Unsubscribing drops the observer, but later reports still update the
 * stored values.
 */
#include "integration/SyncServiceTest.hpp"

#include <PaloraCore/ManualClock.hpp>

namespace palora::test {
namespace {

// Keeps every reported count in arrival order, repeats included, and checks that each call comes
// on the main queue's thread.
struct CountObserver : KSSDKCoreOnlineUserObserver {
    void onlineUserCountChanged(std::int64_t count) override {
        EXPECT_TRUE(MainQueue::shared().isMainThread());
        counts.push_back(count);
    }
    std::vector<std::int64_t> counts;
};

class OnlineUsersTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        logIn("alice");
    }
    // The core reads its observer through lock(), so this shared pointer is what keeps the
    // observer alive.
    std::shared_ptr<CountObserver> observer = std::make_shared<CountObserver>();
};

TEST_F(OnlineUsersTest, ASubscriptionMadeWhileDisconnectedIsSentOnConnectAndReportsArrive) {
    core().subscribeToOnlineUsers(observer);
    // The observer is stored at once, though the socket is not connected; the request waits in the
    // buffer, exactly once.
    EXPECT_EQ(core().onlineUserObserver.lock(), observer);  // at once
    EXPECT_EQ(manager().emitBuffer.count("subscribe_online_users"), 1u);

    startSyncing();
    ASSERT_TRUE(waitFor([&] { return !observer->counts.empty(); }));
    // The first report after connecting counts only alice, the one connected user.
    EXPECT_EQ(observer->counts, std::vector<std::int64_t>{1});
    ASSERT_TRUE(core().onlineUsers);
    EXPECT_EQ(*core().onlineUsers, (std::vector<Json>{{{"id", "alice"}, {"user_name", "User alice"}}}));
    EXPECT_EQ(emitted("subscribe_online_users")[0]["args"], R"([[[]]])"_json);

    // Another user comes and goes.
    const std::string bobToken = logIn("bob", false);
    auto& session = KSUserSessionManager::sharedInstance();
    const auto own = session.paloraUserAccessToken();
    // Bob's token is set only while makeClient builds its headers, then alice's is put back, so
    // the library's session stays alice's while a second client joins as bob.
    session.setPaloraUserAccessToken(bobToken);
    auto bob = makeClient();  // with bob's headers
    session.setPaloraUserAccessToken(own);
    bob->connect();
    // Each arrival or departure reaches the observer as one new count: 2 when bob connects, 1 when
    // he leaves.
    ASSERT_TRUE(waitFor([&] { return observer->counts.size() == 2; }));
    EXPECT_EQ(observer->counts.back(), 2);
    EXPECT_EQ(core().onlineUsers->size(), 2u);
    bob->disconnect();
    ASSERT_TRUE(waitFor([&] { return observer->counts.size() == 3; }));
    EXPECT_EQ(observer->counts.back(), 1);
}

TEST_F(OnlineUsersTest, TheObserverHearsEveryCountAndNothingElse) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    startSyncing();
    // Assigned directly rather than subscribed, so only counts from the events below reach it.
    core().onlineUserObserver = observer;
    syncEvent({{"t", 12}});
    drainSyncEvents();
    EXPECT_EQ(observer->counts, std::vector<std::int64_t>{12});
    // A count alone leaves the user list unset.
    EXPECT_FALSE(core().onlineUsers);

    syncEvent({{"n", Json::array()}});
    syncEvent({{"t", 5}});
    syncEvent({{"t", 5}, {"n", {{{"id", "x"}}}}});
    drainSyncEvents();
    // The event with only "n" adds no count, and equal counts are both reported; the list from the
    // last event replaces onlineUsers.
    EXPECT_EQ(observer->counts, (std::vector<std::int64_t>{12, 5, 5}));
    EXPECT_EQ(core().onlineUsers, (std::vector<Json>{{{"id", "x"}}}));
    core().setOnlineUsersCount(3);  // the application's own assignment tells it too
    EXPECT_EQ(observer->counts.back(), 3);
}

TEST_F(OnlineUsersTest, UnsubscribingKeepsTheLastValuesAndLaterReportsStillUpdateThem) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    startSyncing();
    core().subscribeToOnlineUsers(observer);
    ASSERT_TRUE(waitFor([&] { return !observer->counts.empty(); }));
    core().unsubscribeToOlineUsers();
    EXPECT_FALSE(core().onlineUserObserver.lock());
    // Lets the socket finish its queued work before the emitted events are read.
    barrier(*manager().webSocket);
    EXPECT_EQ(emitted("unsubscribe_online_users").size(), 1u);
    EXPECT_EQ(core().onlineUsersCount(), 1);

    syncEvent({{"t", 7}});
    drainSyncEvents();
    EXPECT_EQ(core().onlineUsersCount(), 7);
    // After unsubscribing, the count still follows reports (1, then 7), but the dropped observer
    // hears nothing more.
    EXPECT_EQ(observer->counts.size(), 1u);
}

TEST_F(OnlineUsersTest, SubscribingAndUnsubscribingWhileDisconnectedSendsBothOnConnect) {
    core().subscribeToOnlineUsers(observer);
    core().unsubscribeToOlineUsers();
    // Subscribing then unsubscribing leaves two buffered requests, not zero; both go out on
    // connect.
    EXPECT_EQ(manager().emitBuffer.size(), 2u);
    startSyncing();
    barrier(*manager().webSocket);
    EXPECT_EQ(emitted("subscribe_online_users").size(), 1u);
    EXPECT_EQ(emitted("unsubscribe_online_users").size(), 1u);
}

}  // namespace
}  // namespace palora::test
