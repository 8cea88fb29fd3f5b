/*
 * Tests KSSDKCore's starting state, its shared instance, initialize, and the online-user count. It
 * also checks that delegates are held weakly and which fields clearSessionCache resets. The tests
 * use separate cores so that changes stay in one test, except where the shared instance is the
 * subject.
 */
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/Version.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace palora;

namespace {
// Records every count it is told, in order, so repeated notices can be seen.
struct CountObserver : KSSDKCoreOnlineUserObserver {
    std::vector<std::int64_t> counts;
    void onlineUserCountChanged(std::int64_t count) override { counts.push_back(count); }
};
// A delegate that does nothing, used only to see whether the core still holds it.
struct SyncDelegate : KSSDKCoreSyncDelegate {
    void messagesReceived(const std::vector<Json>&) override {}
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return std::nullopt; }
};
}  // namespace

TEST(KSSDKCore, InitialValues) {
    KSSDKCore core;
    EXPECT_EQ(core.applicationKey, "");
    EXPECT_EQ(core.applicationSecret, "");
    EXPECT_FALSE(core.registeredPush || core.useSandbox || core.stressTest || core.staging || core.debugEnabled);
    EXPECT_TRUE(core.syncDelegate.expired() && core.dialogEventDelegate.expired() && core.customDataReceiver.expired());
    EXPECT_TRUE(core.channelSyncRecord.empty() && core.readReceipts.empty() && core.receiveReceipts.empty());
    EXPECT_TRUE(core.pushTokenRegistering.empty());
    EXPECT_FALSE(core.uiVersion || core.coreVersion || core.onlineUsers);
    EXPECT_EQ(core.onlineUsersCount(), 0);
}

TEST(KSSDKCore, TheSharedInstanceIsOneObjectForEveryThreadAndNotAnotherCore) {
    KSSDKCore own;
    auto& shared = KSSDKCore::sharedInstance();
    EXPECT_NE(&shared, &own);
    const KSSDKCore* seenElsewhere = nullptr;
    // join() finishes before the pointer is read, so the thread's result is visible here.
    std::thread([&] { seenElsewhere = &KSSDKCore::sharedInstance(); }).join();
    EXPECT_EQ(seenElsewhere, &shared);
    // What is set on it is there for the next caller, and only there.
    shared.applicationKey = "shared-key";
    EXPECT_EQ(KSSDKCore::sharedInstance().applicationKey, "shared-key");
    EXPECT_EQ(own.applicationKey, "");
}

TEST(KSSDKCore, InitializeStoresWhatItIsGivenAndTheLibraryVersion) {
    auto& core = KSSDKCore::sharedInstance();
    // With no UI version passed, uiVersion stays absent, while coreVersion is always set to
    // kLibraryVersion. The second call overwrites the key and the secret.
    core.initialize("", "");
    EXPECT_EQ(core.applicationKey, "");
    EXPECT_FALSE(core.uiVersion);
    EXPECT_EQ(core.coreVersion, std::string(kLibraryVersion));
    core.initialize("key", "secret", "ui 2.1");
    EXPECT_EQ(core.applicationKey, "key");
    EXPECT_EQ(core.applicationSecret, "secret");
    EXPECT_EQ(core.uiVersion, "ui 2.1");
}

TEST(KSSDKCore, EveryCountAssignmentTellsTheObserverEvenWhenUnchanged) {
    KSSDKCore core;
    auto observer = std::make_shared<CountObserver>();
    // The observer sees only the calls made after it was attached, so the 3 is never reported.
    core.setOnlineUsersCount(3);  // no observer: nothing to tell
    core.onlineUserObserver = observer;
    core.setOnlineUsersCount(5);
    core.setOnlineUsersCount(5);
    // Assigning the online user list directly tells the observer nothing and leaves the count at
    // 5, even though the list holds one entry.
    core.onlineUsers = std::vector<Json>{Json::object()};
    EXPECT_EQ(observer->counts, (std::vector<std::int64_t>{5, 5}));
    EXPECT_EQ(core.onlineUsersCount(), 5);
}

TEST(KSSDKCore, ReleasedDelegateReadsAsNoneAndItsCallIsSkipped) {
    KSSDKCore core;
    auto observer = std::make_shared<CountObserver>();
    core.onlineUserObserver = observer;
    // The core holds delegates weakly, so a delegate owned only by this temporary expires at once.
    core.syncDelegate = std::make_shared<SyncDelegate>();  // released at once
    EXPECT_TRUE(core.syncDelegate.expired());
    observer.reset();
    EXPECT_TRUE(core.onlineUserObserver.expired());
    // With the observer gone, setting the count still stores it and makes no call.
    core.setOnlineUsersCount(9);
    EXPECT_EQ(core.onlineUsersCount(), 9);
}

TEST(KSSDKCore, ClearSessionCacheTouchesOnlyTheSessionState) {
    KSSDKCore core;
    core.enableDebug();
    core.useSandbox = true;
    core.applicationKey = "key";
    auto delegate = std::make_shared<SyncDelegate>();
    core.syncDelegate = delegate;
    core.registeredPush = true;
    core.readReceipts.push_back({{"id", "1"}});
    core.receiveReceipts.push_back({{"id", "2"}});
    core.pushTokenRegistering["player"] = "push";
    core.channelSyncRecord["c"] = std::chrono::system_clock::now();
    // Push registration state, both receipt queues and pending token registrations are cleared.
    // Debug, sandbox, the key, the delegate and channelSyncRecord survive.
    core.clearSessionCache();
    EXPECT_FALSE(core.registeredPush);
    EXPECT_TRUE(core.readReceipts.empty() && core.receiveReceipts.empty() && core.pushTokenRegistering.empty());
    EXPECT_TRUE(core.debugEnabled && core.useSandbox);
    EXPECT_EQ(core.applicationKey, "key");
    EXPECT_FALSE(core.syncDelegate.expired());
    EXPECT_EQ(core.channelSyncRecord.size(), 1u);
}
