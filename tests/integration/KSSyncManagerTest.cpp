/*
 * Integration tests drive the shared KSSyncManager against a Socket.IO test server and check what
 * that server recorded. Each test gets a client from initializeWebsocket and waits for its status.
 * It then calls barrier before reading the server's emission records, so every assertion sees all
 * that the client sent. Emissions made with no connected client wait in emitBuffer, one entry per
 * event with the later one replacing the earlier, and go out on connect. Lifecycle notifications,
 * destroySocket and reconnectChat move clients between states, some through steps queued on the
 * main queue, and presence signals are timed with a manual clock.
 */
#include "integration/SocketIOTestSupport.hpp"

#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/NotificationCenter.hpp>

namespace palora::test {
namespace {

using namespace std::chrono_literals;
using Status = SocketIOClientStatus;

// Fixture helpers shared by every test below; the server-side queries (emitted, barrier,
// waitForStatus, handshakes) come from the base fixture.
class KSSyncManagerTest : public SocketIOServiceTest {
protected:
    // The manager is a process-wide singleton, and tests read and set its fields (webSocket,
    // emitBuffer, pendingSyncKey, recursiveSyncStarted) directly through this accessor.
    KSSyncManager& manager() { return KSSyncManager::sharedInstance(); }

    /// Creates the manager's client and waits until it is connected.
    std::shared_ptr<SocketIOClient> connectedClient() {
        manager().initializeWebsocket();
        auto client = manager().webSocket;
        // EXPECT_TRUE records the failure but keeps going, so the status wait below is skipped and
        // a null pointer is returned when no client was made.
        EXPECT_TRUE(client);
        if (client) {
            EXPECT_TRUE(waitForStatus(*client, Status::connected));
        }
        return client;
    }

    /// The arguments of each emission of `event` the server received.
    std::vector<Json> argsReceived(const std::string& event) {
        std::vector<Json> out;
        // Only the args member of each server record is kept, in arrival order, so a test can
        // compare the whole list with one EXPECT_EQ.
        for (const auto& record : emitted(event)) out.push_back(record["args"]);
        return out;
    }
};

// One parameter row: the event name, the items handed to emit, and the args array the server
// should record, for example items {"C"} arriving as [["C"]] because all items travel as a single
// array argument.
struct EmitCase {
    const char* event;
    std::vector<Json> items;
    Json argsOnTheWire;
};

// Lets gtest print a failing case by its event name instead of dumping the struct's bytes.
void PrintTo(const EmitCase& c, std::ostream* out) { *out << c.event; }

class KSSyncManagerEmitTest : public KSSyncManagerTest, public testing::WithParamInterface<EmitCase> {};

TEST_P(KSSyncManagerEmitTest, SendsTheItemsAsOneArrayArgumentWhenConnected) {
    auto client = connectedClient();
    manager().emit(GetParam().event, GetParam().items);
    // With a connected client nothing is buffered; the emission is handed to the client at once.
    EXPECT_TRUE(manager().emitBuffer.empty());
    barrier(*client);
    EXPECT_EQ(argsReceived(GetParam().event), std::vector<Json>{GetParam().argsOnTheWire});
}

// The name generator uses the event string as the test name, so each row's event must be unique
// and usable as an identifier.
INSTANTIATE_TEST_SUITE_P(Events, KSSyncManagerEmitTest,
                         testing::Values(EmitCase{"join_channel", {"C"}, R"([["C"]])"_json},
                                         EmitCase{"subscribe_online_users", {Json::array()}, R"([[[]]])"_json},
                                         EmitCase{"leave_channel", {R"({"id": "C"})"_json}, R"([[{"id": "C"}]])"_json},
                                         EmitCase{"many_items",
                                                  {"a", 1, nullptr, R"({"k": [true]})"_json},
                                                  R"([["a", 1, null, {"k": [true]}]])"_json}),
                         [](const auto& param) { return std::string(param.param.event); });

// Three emissions on two events leave two buffer entries: the second join_channel replaces the
// first, so only "B" is ever sent.
TEST_F(KSSyncManagerTest, EmissionsBeforeTheFirstConnectGoOutOnConnectOnePerEventTheLaterWinning) {
    manager().emit("join_channel", {"A"});
    manager().emit("join_channel", {"B"});
    manager().emit("leave_channel", {R"({"id": "X"})"_json});
    EXPECT_EQ(manager().emitBuffer.size(), 2u);

    auto client = connectedClient();
    EXPECT_TRUE(manager().emitBuffer.empty());
    barrier(*client);
    EXPECT_EQ(argsReceived("join_channel"), std::vector<Json>{R"([["B"]])"_json});
    EXPECT_EQ(argsReceived("leave_channel"), std::vector<Json>{R"([[{"id": "X"}]])"_json});
    // The socketId shows the flushed emission travelled over the client that had just connected.
    EXPECT_EQ(emitted("join_channel")[0]["socketId"], client->sid());
}

TEST_F(KSSyncManagerTest, ABufferedEmissionTheClientRefusesStaysBufferedUntilItIsSent) {
    // Text the client cannot write as JSON, which makes that one emission fail at flush time while
    // the other still goes out.
    const std::string notUtf8 = "\xC3\x28";
    manager().emit("join_channel", {notUtf8});
    manager().emit("leave_channel", {R"({"id": "X"})"_json});
    auto client = connectedClient();
    barrier(*client);
    // The one the client could not write as JSON text is still waiting; the other went out.
    ASSERT_EQ(manager().emitBuffer.size(), 1u);
    EXPECT_EQ(manager().emitBuffer.at("join_channel"), std::vector<Json>{notUtf8});
    EXPECT_TRUE(emitted("join_channel").empty());
    EXPECT_EQ(emitted("leave_channel").size(), 1u);

    // Replaced while disconnected, it goes out with the next connection.
    client->disconnect();
    // The new emission replaces the stuck one under the same event key, so the refused value is
    // never retried.
    manager().emit("join_channel", {"C"});
    // reconnectChat connects the same client object again, which is why its status is the one
    // awaited.
    manager().reconnectChat();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    barrier(*client);
    EXPECT_TRUE(manager().emitBuffer.empty());
    EXPECT_EQ(argsReceived("join_channel"), std::vector<Json>{R"([["C"]])"_json});
}

TEST_F(KSSyncManagerTest, EmissionsAfterDestroySocketGoToTheNextClient) {
    auto first = connectedClient();
    // destroySocket clears webSocket at once, while the old client's disconnect completes later;
    // the emissions made in between are buffered because no client is current.
    manager().destroySocket();
    EXPECT_FALSE(manager().webSocket);
    manager().emit("join_channel", {"D"});
    manager().emit("subscribe_online_users", {Json::array()});
    ASSERT_TRUE(waitForStatus(*first, Status::disconnected));
    EXPECT_EQ(manager().emitBuffer.size(), 2u);

    auto second = connectedClient();
    // The next connection makes a new client object, and the buffered emissions go out on it, not
    // on the first.
    ASSERT_NE(second, first);
    barrier(*second);
    EXPECT_TRUE(manager().emitBuffer.empty());
    ASSERT_EQ(argsReceived("join_channel"), std::vector<Json>{R"([["D"]])"_json});
    EXPECT_EQ(argsReceived("subscribe_online_users"), std::vector<Json>{R"([[[]]])"_json});
    EXPECT_EQ(emitted("join_channel")[0]["socketId"], second->sid());
}

TEST_F(KSSyncManagerTest, BackgroundDisconnectsAndActiveReconnectsTheSameClientWithTheSameHeaders) {
    // Logging in first gives the handshake a token header, which the end of the test checks is
    // sent again on reconnect.
    login("lifecycle-user");
    KSSyncManager::addObservers();
    // A second registration must not add a second set of observers, otherwise each notification
    // would disconnect or connect twice and the handshake count below would exceed 2.
    KSSyncManager::addObservers();  // once only: one disconnect and one connect per notification
    auto client = connectedClient();
    const std::string firstSid = client->sid();

    NotificationCenter::defaultCenter().post(NotificationCenter::didEnterBackground);
    EXPECT_EQ(client->status(), Status::connected);  // the step runs later on the main queue
    // Waits for both the client's state and the server's view, so the server has really dropped
    // the first session before the reconnect.
    ASSERT_TRUE(waitFor([&] { return client->status() == Status::disconnected && !serverSeesConnected(firstSid); }));

    NotificationCenter::defaultCenter().post(NotificationCenter::didBecomeActive);
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    EXPECT_EQ(manager().webSocket, client);

    // Active again while connected: nothing to do.
    NotificationCenter::defaultCenter().post(NotificationCenter::didBecomeActive);
    // Draining the main queue runs any step the third notification queued; a needless reconnect
    // would then show up as a third handshake.
    MainQueue::shared().runPending();
    barrier(*client);

    Json seen = handshakes();
    ASSERT_EQ(seen.size(), 2u);
    // The upgrade key is random per handshake, so it is removed before comparing the rest of the
    // headers.
    for (auto& handshake : seen) handshake["headers"].erase("sec-websocket-key");  // new for every upgrade
    EXPECT_EQ(seen[0]["headers"], seen[1]["headers"]);
    EXPECT_TRUE(seen[1]["headers"].contains("token"));
}

TEST_F(KSSyncManagerTest, BackgroundWhileConnectingDisconnects) {
    manager().initializeWebsocket();
    auto client = manager().webSocket;
    ASSERT_EQ(client->status(), Status::connecting);
    // Backgrounding during the connect attempt must abandon it, not wait for it to finish.
    manager().appDidEnterBackground();
    ASSERT_TRUE(waitForStatus(*client, Status::disconnected));
    // The abandoned attempt left nothing behind: the connection made now is the only one.
    manager().appDidBecomeActive();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    // Each server-side client record is connected exactly when it belongs to the current sid, so
    // the abandoned attempt left no live session.
    for (const auto& record : clients())
        EXPECT_EQ(record["connected"].get<bool>(), record["socketId"] == client->sid());
}

// destroySocket captures the client that is current when it is called, so creating a fresh one
// before the queued disconnect runs must not get the fresh one disconnected.
TEST_F(KSSyncManagerTest, DestroySocketDisconnectsTheClientThatWasCurrentWhenCalled) {
    auto old = connectedClient();
    const std::string oldSid = old->sid();
    manager().destroySocket();
    manager().initializeWebsocket();  // before the disconnect step runs
    auto fresh = manager().webSocket;
    ASSERT_NE(fresh, old);

    ASSERT_TRUE(waitFor([&] { return old->status() == Status::disconnected && fresh->status() == Status::connected; }));
    ASSERT_TRUE(waitFor([&] { return !serverSeesConnected(oldSid); }));
    EXPECT_TRUE(serverSeesConnected(fresh->sid()));
    // This reason shows the old session ended by a client-side namespace disconnect, not by a
    // dropped transport.
    EXPECT_EQ(clientRecord(oldSid)["disconnectReason"], "client namespace disconnect");
}

// The first initiateSocket creates the client, starts the pull loop and sets a missing pending key
// to 0; a second call reuses the client, keeps the key and only reconnects, so the server sees two
// handshakes.
TEST_F(KSSyncManagerTest, InitiateSocketReusesTheClientAndStartsThePullLoopOnce) {
    EXPECT_FALSE(manager().recursiveSyncStarted);
    manager().initiateSocket();
    auto client = manager().webSocket;
    ASSERT_TRUE(client);
    EXPECT_TRUE(manager().recursiveSyncStarted);
    EXPECT_EQ(manager().pendingSyncKey, Json(0));
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    client->disconnect();
    manager().pendingSyncKey = 7;
    manager().initiateSocket();
    EXPECT_EQ(manager().webSocket, client);
    EXPECT_EQ(manager().pendingSyncKey, Json(7));
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    EXPECT_EQ(handshakes().size(), 2u);
}

// A key set before the first call is kept rather than reset to 0.
TEST_F(KSSyncManagerTest, InitiateSocketKeepsAPendingKeyItFinds) {
    manager().pendingSyncKey = 42;
    manager().initiateSocket();
    EXPECT_EQ(manager().pendingSyncKey, Json(42));
    EXPECT_TRUE(manager().recursiveSyncStarted);
}

TEST_F(KSSyncManagerTest, OnlineIsSentEvery120SecondsWhileConnectedAndNeverBuffered) {
    // With a manual clock, timers fire only when runFor advances time, so presence ticks can be
    // counted exactly.
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto client = connectedClient();
    auto onlineCount = [&] { return emitted("online").size(); };
    barrier(*client);
    // The first presence signal is sent during connecting and is not buffered, so the server has
    // none yet.
    EXPECT_EQ(onlineCount(), 0u);  // the first signal went while still connecting

    for (std::size_t period = 1; period <= 2; ++period) {
        MainQueue::shared().runFor(120s);
        barrier(*client);
        EXPECT_EQ(onlineCount(), period);
    }
    EXPECT_EQ(emitted("online")[0]["args"], Json::array());

    const std::string sid = client->sid();
    client->disconnect();
    ASSERT_TRUE(waitFor([&] { return !serverSeesConnected(sid); }));
    // Two ticks fall while disconnected; none of them is stored for later.
    MainQueue::shared().runFor(240s);
    EXPECT_FALSE(manager().emitBuffer.count("online"));

    manager().reconnectChat();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    barrier(*client);
    // Still 2 after reconnecting: ticks missed while disconnected are not replayed, and the next
    // one arrives on the following 120-second step.
    EXPECT_EQ(onlineCount(), 2u);
    MainQueue::shared().runFor(120s);
    barrier(*client);
    EXPECT_EQ(onlineCount(), 3u);
}

// Three initializeWebsocket calls still leave one pending timer, and both ticks go through the
// last client, so all clients share one presence timer.
TEST_F(KSSyncManagerTest, SeveralClientsShareOnePresenceChain) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    manager().initializeWebsocket();
    manager().initializeWebsocket();
    auto client = connectedClient();
    EXPECT_EQ(MainQueue::shared().pendingTimerCount(), 1u);

    MainQueue::shared().runFor(120s);
    barrier(*client);
    MainQueue::shared().runFor(120s);
    barrier(*client);
    const Json online = emitted("online");
    ASSERT_EQ(online.size(), 2u);
    for (const auto& record : online) EXPECT_EQ(record["socketId"], client->sid());
}

TEST_F(KSSyncManagerTest, WritesItsLogLines) {
    // Debug output must be on for the manager to print its log lines, and stdout capture starts
    // before connecting so that the initialize line is captured.
    KSSDKCore::sharedInstance().debugEnabled = true;
    KSSyncManager::addObservers();
    testing::internal::CaptureStdout();
    auto client = connectedClient();
    SocketIOEventLog events;
    events.watch(*client, {"reconnect"});
    // Asks the test server to drop the connection, which makes the client reconnect on its own and
    // log the reconnect lines.
    control("drop");
    const bool reconnected = waitFor([&] { return events.count("reconnect") == 1; });
    NotificationCenter::defaultCenter().post(NotificationCenter::didEnterBackground);
    const bool left = waitForStatus(*client, Status::disconnected);
    NotificationCenter::defaultCenter().post(NotificationCenter::didBecomeActive);
    const bool back = waitForStatus(*client, Status::connected);
    manager().destroySocket();
    const bool destroyed = waitForStatus(*client, Status::disconnected);
    // Capture is ended before any ASSERT, because an assertion that returns early would otherwise
    // leave stdout captured; the wait results are kept in booleans and checked afterwards.
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reconnected && left && back && destroyed);

    // Each line only has to appear somewhere in the output; their order is not checked.
    for (const std::string& line :
         {"initialize socket: " + service().chatURL(), std::string("Palora chat connected"),
          std::string("Palora chat disconnected"), std::string("Palora chat attempting to connect"),
          std::string("Palora chat reconnected"), std::string("disconnect socket"), std::string("Reconnect socket"),
          std::string("destroy socket")})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

}  // namespace
}  // namespace palora::test
