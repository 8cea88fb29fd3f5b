/*
 * Integration tests for the sync manager, which keeps bob's message keys in sync and receives what
 * alice sends through her own session. Announcements reach bob's socket as "sync" events. A key
 * newer than the stored one starts a /sync pull, whose body is the stored keys and whose answer
 * gives the next key. A page of 30 messages chains at once to the next pull, and a loop timer on
 * the main queue pulls when the pending key is newer. With the manual clock, that loop moves only
 * inside runFor, so request counts show which pulls came from events, chaining or the loop.
 */
#include "integration/SyncServiceTest.hpp"

#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/NotificationCenter.hpp>

#include <set>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

class KSSyncManagerSyncTest : public SyncServiceTest {
protected:
    /// "bob" is the library's user; "alice" sends to him through her own session.
    void SetUp() override {
        SyncServiceTest::SetUp();
        alice = logIn("alice", false);
        logIn("bob");
    }

    Json sendToBob(const std::string& text) {
        return requestAs(alice, "POST", "/users/bob/messages", {{"text", text}});
    }
    /// `count` messages numbered from `first`, as the service stores them for bob.
    static Json messagesFor(int first, int count) {
        Json out = Json::array();
        for (int i = 0; i < count; ++i) out.push_back({{"text", "scripted " + std::to_string(first + i)}});
        return out;
    }
    /// Bob's stored keys are {"m": key} and his pending key is `key`, in memory and on disk.
    void storeKeys(int key) {
        UserDefaults::standard().set(KSSDKConstants::kSyncKeys(), Json{{"m", key}});
        UserDefaults::standard().set(KSSDKConstants::kPendingSyncKey(), key);
        UserDefaults::standard().synchronize();
    }
    // From here on the main queue's timers advance only when runFor moves virtual time, so the
    // loop never pulls on its own.
    void useManualClock() { MainQueue::shared().setClock(std::make_shared<ManualClock>()); }

    std::string alice;
};

TEST_F(KSSyncManagerSyncTest, MessagesFromAnotherUserArriveOnceAndInOrder) {
    startSyncing();
    const Json dialog = requestAs(alice, "POST", "/dialogs", {{"name", "team"}, {"members", {"bob"}}});
    const std::string dialogPath = "/dialogs/" + dialog.value("id", "") + "/messages";
    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        sent.push_back("hello " + std::to_string(i));
        // Odd messages go through a dialog and even ones directly to bob, so order is checked
        // across both routes.
        if (i % 2) {
            requestAs(alice, "POST", dialogPath, {{"text", sent.back()}});
        } else {
            sendToBob(sent.back());
        }
    }
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() >= sent.size(); }));
    // One more, so that anything delivered twice would have shown up by the time it arrives.
    sent.push_back("last");
    sendToBob("last");
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() >= sent.size(); }));
    EXPECT_EQ(delegate->texts(), sent);
    for (const auto& message : delegate->messages()) EXPECT_EQ(message["sender_id"], "alice");
}

TEST_F(KSSyncManagerSyncTest, ABacklogArrivesPageByPageWithNothingLostOrRepeated) {
    std::vector<std::string> sent;
    for (int i = 0; i < 75; ++i) {
        sent.push_back("backlog " + std::to_string(i));
        sendToBob(sent.back());
    }
    useManualClock();  // every pull below is a page chained to the one before
    startSyncing();
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() >= sent.size(); }));
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    EXPECT_EQ(delegate->texts(), sent);
    // 75 messages arrive as two full pages of 30, each chained to the next, and then a final page
    // of 15.
    EXPECT_EQ(delegate->pageSizes(), (std::vector<std::size_t>{30, 30, 15}));

    auto requests = syncRequests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0]["body"], "");  // no keys yet
    EXPECT_EQ(requests[1]["body"], "m=30");
    EXPECT_EQ(requests[2]["body"], "m=60");
    EXPECT_EQ(manager().syncKeys, Json({{"m", 75}}));
    EXPECT_EQ(manager().pendingSyncKey, Json(0));  // set when the loop started; nothing announced since
    EXPECT_EQ(UserDefaults::standard().object("kSyncKeys_bob"), Json({{"m", 75}}));
}

TEST_F(KSSyncManagerSyncTest, AnAnnouncedNewerKeyIsPulledOnceAtOnceAndByTheLoopWithinASecond) {
    useManualClock();
    storeKeys(5);
    startSyncing();
    const auto before = syncRequests().size();
    // Connecting pulls once with the stored key, so the body is "m=5".
    ASSERT_GE(before, 1u);  // the pull that follows "connect"
    EXPECT_EQ(syncRequests().back()["body"], "m=5");

    script("/sync", {{{"json", {{"messages", messagesFor(1, 10)}, {"sync_key", {{"m", 7}}}}}}});
    // The announced 7 is newer than the stored 5, so the event pulls at once and stores 7 as the
    // pending key before the page arrives.
    syncEvent({{"m", 7}});
    ASSERT_TRUE(waitFor([&] { return delegate->pageSizes().size() == 1; }));
    EXPECT_EQ(delegate->pageSizes(), std::vector<std::size_t>{10});
    EXPECT_EQ(UserDefaults::standard().object("kPendingSyncKey_bob"), Json(7));
    // Three seconds of loop turns add no pull, because the answer of the event's pull already
    // brought the keys up to 7. The one extra request is the event's own pull, sent with the old
    // keys "m=5".
    MainQueue::shared().runFor(3s);
    drainSyncEvents();
    awaitALaterRequest();  // a pull the loop began would have reached the service by now
    auto requests = syncRequests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()["body"], "m=5");

    // Raised without an event: the loop's next turn pulls it, once.
    script("/sync", {{{"json", {{"messages", Json::array()}, {"sync_key", {{"m", 9}}}}}}});
    // Set directly, so only the loop can notice it. The next pull carries the keys of the last
    // answer, "m=7", and is the only one added across the following two seconds.
    manager().pendingSyncKey = 9;
    MainQueue::shared().runFor(1s);
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    MainQueue::shared().runFor(2s);
    awaitALaterRequest();
    requests = syncRequests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back()["body"], "m=7");
}

struct PageCase {
    int length;
    std::size_t pulls;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.length << " messages"; }

class KSSyncManagerPageTest : public KSSyncManagerSyncTest, public testing::WithParamInterface<PageCase> {};

TEST_P(KSSyncManagerPageTest, AFullPageIsFollowedAtOnceByTheNextWithTheNewKeys) {
    useManualClock();  // the loop stands still: a second pull can only be the chained page
    storeKeys(5);
    startSyncing();
    const auto before = syncRequests().size();
    // The second scripted answer is used only when the first page is full and chains another pull.
    script("/sync", {{{"json", {{"messages", messagesFor(1, GetParam().length)}, {"sync_key", {{"m", 40}}}}}},
                     {{"json", {{"messages", Json::array()}, {"sync_key", {{"m", 40}}}}}}});
    syncEvent({{"m", 40}});
    ASSERT_TRUE(waitFor([&] { return !delegate->pageSizes().empty(); }));
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    drainSyncEvents();
    auto requests = syncRequests();
    ASSERT_EQ(requests.size(), before + GetParam().pulls);
    // The chained pull already carries the key of the full page's answer.
    if (GetParam().pulls == 2) {
        EXPECT_EQ(requests.back()["body"], "m=40");
    }
}

// 29 is one short of a full page and gives one pull; 30 chains a second.
INSTANTIATE_TEST_SUITE_P(Lengths, KSSyncManagerPageTest, testing::Values(PageCase{29, 1}, PageCase{30, 2}),
                         [](const auto& param) { return "Length" + std::to_string(param.param.length); });

TEST_F(KSSyncManagerSyncTest, ASlowPullIsNotRepeatedAndAKeyAnnouncedMeanwhileIsPulledWhenItEnds) {
    useManualClock();
    startSyncing();
    const auto before = syncRequests().size();
    // The answer is held back 3000 ms, so the pull is still in flight during the five loop turns
    // and the second announcement.
    script("/sync", {{{"delayMs", 3000}, {"json", {{"messages", messagesFor(1, 1)}, {"sync_key", {{"m", 1}}}}}}});
    sendToBob("first");  // announced as 1: the slow pull starts
    ASSERT_TRUE(waitFor([] { return manager().isMessagePullInFlight(); }));
    MainQueue::shared().runFor(5s);  // five turns of the loop while it runs
    sendToBob("second");             // announced as 2 during the pull
    drainSyncEvents();
    awaitALaterRequest();
    EXPECT_TRUE(manager().isMessagePullInFlight());
    // While the slow pull is still in flight, nothing is repeated: neither the loop turns nor the
    // second announcement added a request.
    EXPECT_EQ(syncRequests().size(), before + 1);

    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() >= 2; }));
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"scripted 1", "second"}));
    EXPECT_EQ(syncRequests().size(), before + 2);
    // The newer announcement is pulled when the slow pull ends, with the key its answer gave.
    EXPECT_EQ(syncRequests().back()["body"], "m=1");
}

// A pull lost on its way is sent again at once, once; when that one is lost too, the loop's
// next turn pulls. Virtual time stands still until runFor: before it, only the retry pulls.
TEST_F(KSSyncManagerSyncTest, APullLostOnItsWayIsSentAgainAtOnceButOnlyOnce) {
    useManualClock();
    storeKeys(5);
    startSyncing();
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));

    auto before = syncRequests().size();
    // The first request is dropped and the retry gets the scripted answer: two requests and both
    // messages.
    script("/sync", {{{"drop", true}}, {{"json", {{"messages", messagesFor(1, 2)}, {"sync_key", {{"m", 7}}}}}}});
    syncEvent({{"m", 7}});
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 2 && !manager().isMessagePullInFlight(); }));
    EXPECT_EQ(syncRequests().size(), before + 2);

    before = syncRequests().size();
    // Two drops in a row: the retry is also lost, and no further retry follows. Only the loop turn
    // made by runFor(1s) sends a third request.
    script(
        "/sync",
        {{{"drop", true}}, {{"drop", true}}, {{"json", {{"messages", messagesFor(3, 1)}, {"sync_key", {{"m", 8}}}}}}});
    syncEvent({{"m", 8}});
    ASSERT_TRUE(waitFor([&] { return !manager().isMessagePullInFlight() && syncRequests().size() == before + 2; }));
    awaitALaterRequest();
    EXPECT_EQ(syncRequests().size(), before + 2);
    EXPECT_EQ(delegate->texts().size(), 2u);
    MainQueue::shared().runFor(1s);
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 3; }));
    EXPECT_EQ(syncRequests().size(), before + 3);
    EXPECT_EQ(delegate->texts().back(), "scripted 3");
}

TEST_F(KSSyncManagerSyncTest, KeysPersistedForOneUserAreNotSeenByAnother) {
    sendToBob("for bob");
    startSyncing();
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 1; }));
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    EXPECT_EQ(UserDefaults::standard().object("kSyncKeys_bob"), Json({{"m", 1}}));

    // Another process, the same storage: carol logs in.
    manager().syncKeys.reset();
    manager().pendingSyncKey.reset();
    logIn("carol");
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "kSyncKeys_carol");
    manager().initializeSyncing();
    EXPECT_FALSE(manager().syncKeys);
    EXPECT_FALSE(manager().pendingSyncKey);
}

TEST_F(KSSyncManagerSyncTest, ResetKeysForgetsTheMessageKeysButNotTheChannelKeys) {
    storeKeys(4);
    manager().initializeSyncing();
    EXPECT_EQ(manager().syncKeys, Json({{"m", 4}}));
    manager().channelsSyncKeys = Json{{"news", 3}};
    manager().channelsPendingSyncKeys = Json{{"id", "news"}, {"m", 5}};
    manager().resetKeys();
    EXPECT_FALSE(manager().syncKeys);
    EXPECT_FALSE(manager().pendingSyncKey);
    EXPECT_FALSE(UserDefaults::standard().object("kSyncKeys_bob"));
    // A fresh UserDefaults over the same path reads what is on disk, so this shows the pending key
    // was removed there too.
    EXPECT_FALSE(UserDefaults(UserDefaults::standard().path()).object("kPendingSyncKey_bob"));
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"news", 3}}));
    EXPECT_EQ(manager().channelsPendingSyncKeys, Json({{"id", "news"}, {"m", 5}}));
}

TEST_F(KSSyncManagerSyncTest, ASecondInitializeSyncingDoesNotHandleEventsTwice) {
    useManualClock();
    startSyncing();
    // A second initialization must not register a second handler on the socket, or the event below
    // would be delivered twice.
    manager().initializeSyncing();
    syncEvent({{"cm", {{"text", "once"}}}});
    drainSyncEvents();
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{"once"});
}

TEST_F(KSSyncManagerSyncTest, ThePullAfterAReconnectionFetchesWhatTheAnnouncementsMissed) {
    useManualClock();
    startSyncing();
    auto client = manager().webSocket;
    // Going to the background closes the socket, so the announcement of the next message is
    // missed, and becoming active again must pull it.
    manager().appDidEnterBackground();
    ASSERT_TRUE(waitForStatus(*client, SocketIOClientStatus::disconnected));
    sendToBob("while away");  // its announcement reaches no socket
    manager().appDidBecomeActive();
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 1; }));
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{"while away"});
}

TEST_F(KSSyncManagerSyncTest, AResultOfAPreviousSessionIsDropped) {
    useManualClock();
    startSyncing();
    script("/sync", {{{"delayMs", 800}, {"json", {{"messages", messagesFor(1, 3)}, {"sync_key", {{"m", 3}}}}}}});
    sendToBob("before logout");
    ASSERT_TRUE(waitFor([] { return manager().isMessagePullInFlight(); }));
    // Logging in carol while the 800 ms pull is in flight: when that answer arrives, it must
    // neither deliver bob's messages nor write keys under carol's names.
    logIn("carol");
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    EXPECT_TRUE(delegate->messages().empty());
    EXPECT_FALSE(UserDefaults::standard().object("kSyncKeys_carol"));
}

// --- What one "sync" event does

struct EventCase {
    const char* name;
    std::string text;
    std::vector<std::string> delivered;  // "text" of the messages delivered at once
    std::vector<std::string> dialogEvents;
    std::vector<std::string> pushes;
    int duplicatedSessions;
    std::optional<std::int64_t> onlineCount;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// Records each dialog event as "dialog|name|data". The "end" push is always sent last, and the
// test waits for it before reading the other records.
struct RecordingReceivers : KSSDKCoreEventsDelegate, KSSDKCoreAppCustomDataDelegate {
    void dialogEventReceived(const std::string& dialogID, const std::string& eventName,
                             const std::string& customData) override {
        events.push_back(dialogID + "|" + eventName + "|" + customData);
    }
    // Answers true so that the core delivers custom pushes to this receiver.
    bool implementsAppCustomPushReceived() const override { return true; }
    void appCustomPushReceived(const std::string& data) override {
        if (data != "end") pushes.push_back(data);
        // "end" is not recorded as a push; it only marks that the payload before it has been
        // handled.
        ended = data == "end";
    }
    std::vector<std::string> events;
    std::vector<std::string> pushes;
    bool ended = false;
};

class KSSyncManagerEventTest : public KSSyncManagerSyncTest, public testing::WithParamInterface<EventCase> {};

TEST_P(KSSyncManagerEventTest, DispatchesWhatThePayloadCarriesAndIgnoresTheRest) {
    useManualClock();
    storeKeys(5);
    startSyncing();
    // Pulls made so far, counted so the test can show no payload below starts one.
    const auto pulls = syncRequests().size();
    auto receivers = std::make_shared<RecordingReceivers>();
    core().dialogEventDelegate = receivers;
    core().customDataReceiver = receivers;
    int duplicated = 0;
    NotificationCenter::defaultCenter().addObserver(KSSDKConstants::kNotificationDuplicatedSession,
                                                    [&](const std::string&, const Json&) { ++duplicated; });

    syncEventText(GetParam().text);
    // Sent after the payload under test, so that waiting for "end" covers the payload's handling.
    syncEvent({{"p", "end"}});
    ASSERT_TRUE(waitFor([&] { return receivers->ended; }));
    EXPECT_EQ(delegate->texts(), GetParam().delivered);
    EXPECT_EQ(receivers->events, GetParam().dialogEvents);
    EXPECT_EQ(receivers->pushes, GetParam().pushes);
    EXPECT_EQ(duplicated, GetParam().duplicatedSessions);
    EXPECT_EQ(core().onlineUsersCount(), GetParam().onlineCount.value_or(0));
    EXPECT_EQ(syncRequests().size(), pulls);  // nothing here is newer than the stored key 5
    EXPECT_EQ(manager().webSocket->status(), SocketIOClientStatus::connected);
}

// A key not newer than the stored 5 sets only the online count given by "t". A dialog event
// without custom_data is not dispatched. A "d" key counts whatever its value, even null or 0. A
// number too large for a double drops the whole payload, including its "cm". A count that does not
// fit drops only "t", so "kept" is still delivered. Fields of the wrong type are skipped one by
// one.
INSTANTIATE_TEST_SUITE_P(
    Payloads, KSSyncManagerEventTest,
    testing::Values(
        EventCase{"ChannelMessageAlone", R"({"cm": {"text": "inline"}})", {"inline"}, {}, {}, 0, {}},
        EventCase{"DialogEvent",
                  R"({"e": {"dialog_id": "d1", "name": "renamed", "custom_data": "x"}})",
                  {},
                  {"d1|renamed|x"},
                  {},
                  0,
                  {}},
        EventCase{
            "DialogEventWithoutCustomData", R"({"e": {"dialog_id": "d1", "name": "renamed"}})", {}, {}, {}, 0, {}},
        EventCase{"DuplicatedSessionAlone", R"({"d": null})", {}, {}, {}, 1, {}},
        EventCase{"CustomPush", R"({"p": "hello"})", {}, {}, {"hello"}, 0, {}},
        EventCase{"OlderKey", R"({"m": 3, "t": 2})", {}, {}, {}, 0, 2},
        EventCase{"EverythingAtOnce",
                  R"({"m": 5, "cm": {"text": "all"}, "d": 1, "p": "data", "t": 4,
                      "e": {"dialog_id": "d2", "name": "n", "custom_data": "c"}})",
                  {"all"},
                  {"d2|n|c"},
                  {"data"},
                  1,
                  4},
        EventCase{"NotJson", "{not json", {}, {}, {}, 0, {}}, EventCase{"NotAnObject", "[1, 2, 3]", {}, {}, {}, 0, {}},
        EventCase{"HugeNumber", R"({"m": 1e400, "cm": {"text": "lost"}})", {}, {}, {}, 0, {}},
        EventCase{"WrongTypesSkippedOneByOne",
                  R"({"m": "abc", "cm": [1], "c": 5, "e": "x", "p": 7, "t": "12", "n": [1, 2], "d": 0})",
                  {},
                  {},
                  {},
                  1,
                  {}},
        EventCase{"CountOutOfRange", R"({"t": 1e300, "cm": {"text": "kept"}})", {"kept"}, {}, {}, 0, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KSSyncManagerSyncTest, EventsThatAreNotOneTextOrArriveLoggedOutAreIgnored) {
    useManualClock();
    startSyncing();
    // A "sync" event is handled only when its single argument is text. An object argument and an
    // empty argument list are both ignored.
    control("emit", {{"event", "sync"}, {"args", {{{"cm", {{"text", "object, not text"}}}}}}});
    control("emit", {{"event", "sync"}, {"args", Json::array()}});
    drainSyncEvents();
    EXPECT_TRUE(delegate->messages().empty());

    // With the token gone, the event below must have no effect at all: no delivery, no
    // notification, no count, no pending key.
    KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(std::nullopt);
    int duplicated = 0;
    NotificationCenter::defaultCenter().addObserver(KSSDKConstants::kNotificationDuplicatedSession,
                                                    [&](const std::string&, const Json&) { ++duplicated; });
    syncEvent({{"cm", {{"text", "logged out"}}}, {"d", 1}, {"m", 99}, {"t", 3}});
    // A marker the handler does not look at: the client's own acknowledged round trip.
    barrier(*manager().webSocket);
    MainQueue::shared().runPending();
    EXPECT_TRUE(delegate->messages().empty());
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(core().onlineUsersCount(), 0);
    EXPECT_NE(manager().pendingSyncKey, Json(99));
}

TEST_F(KSSyncManagerSyncTest, TheSameUserConnectingElsewherePostsTheDuplicatedSessionNotification) {
    startSyncing();
    int duplicated = 0;
    NotificationCenter::defaultCenter().addObserver(KSSDKConstants::kNotificationDuplicatedSession,
                                                    [&](const std::string&, const Json&) { ++duplicated; });
    // A second client that connects with bob's headers makes the service announce a duplicated
    // session to bob's socket.
    auto elsewhere = makeClient();  // bob's headers
    elsewhere->connect();
    ASSERT_TRUE(waitFor([&] { return duplicated == 1; }));
}

}  // namespace
}  // namespace palora::test
