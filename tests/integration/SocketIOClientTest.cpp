/*
 * Exercises SocketIOClient against the local service. It covers the handshake headers and URL
 * query, events and acknowledgements in both directions, large bursts, acknowledgement timers,
 * unreadable frames, and reconnection after drops, restarts and silence. It also covers final
 * disconnections, both Engine.IO versions, failure at each connection step, certificate checks,
 * teardown with I/O pending, and redaction in debug output. Most tests connect a client, drive the
 * server through control(), and compare the client's SocketIOEventLog with the service's records
 * of handshakes, emissions and clients. Tests that need timers to fire install a ManualClock on
 * the main queue and advance it with runFor.
 */
#include "integration/SocketIOTestSupport.hpp"

#include "platform/socketio/SocketIOError.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>

#include <filesystem>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palora::test {
namespace {

using namespace std::chrono_literals;
using Status = SocketIOClientStatus;

class SocketIOClientTest : public SocketIOServiceTest {};

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// This process's TCP sockets connected to 127.0.0.1:`port`, by descriptor, with their
// TCP_NODELAY setting.
std::map<int, bool> loopbackSocketsTo(int port) {
    std::map<int, bool> found;
    // Each entry of /proc/self/fd names one open descriptor of this process, which makes this
    // Linux-only.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // getpeername fails on files and unconnected sockets, so those entries drop out along with
        // sockets to other hosts or ports.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        int noDelay = 0;
        socklen_t size = sizeof(noDelay);
        // Only sockets whose option can be read are recorded, with true when TCP_NODELAY is on.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) == 0) found[fd] = noDelay != 0;
    }
    return found;
}

// Argument lists of every JSON shape the channel must carry unchanged.
std::vector<std::vector<Json>> payloads() {
    // The cases are no arguments, multi-byte UTF-8 and escaped characters, deep nesting, every
    // scalar kind including empty values, and a 1 MiB string (1 << 20 bytes).
    return {
        {},
        {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "quote \" backslash \\ newline \n"},
        {R"([1, [2, [3, []]], {"a": {"b": {"c": [null]}}}])"_json,
         R"({"list": [{"x": 1}, {"y": [true, false]}]})"_json},
        {false, nullptr, 0, -1.5, 1e300, true, "", Json::array(), Json::object()},
        {std::string(1 << 20, 'm')},
    };
}

TEST_F(SocketIOClientTest, HandshakeCarriesTheHeadersOnTheFirstConnectionAndAfterReconnection) {
    // `login` returns the user's token, which must appear in the handshake's headers.
    const std::string token = login("handshake-user");
    auto headers = KSRequest::paloraHeader();
    SocketIOClientConfiguration configuration;
    configuration.extraHeaders = headers;
    configuration.caBundle = service().caFile();
    auto client = SocketIOClient::create(service().chatURL(), configuration);
    SocketIOEventLog events;
    events.watch(*client, {"connect", "disconnect", "reconnectAttempt", "reconnect"});

    EXPECT_EQ(client->status(), Status::notConnected);
    client->connect();
    // connect() moves the status to connecting before it returns.
    EXPECT_EQ(client->status(), Status::connecting);
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const std::string firstSid = client->sid();
    EXPECT_TRUE(serverSeesConnected(firstSid));

    // The server drops the connection, and the client must reconnect without being asked.
    control("drop");
    ASSERT_TRUE(waitFor([&] { return events.count("reconnect") == 1; }));
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_NE(client->sid(), firstSid);
    // The reconnect event follows the new connect, and the first attempt is numbered 1.
    EXPECT_EQ(events.names(),
              (std::vector<std::string>{"connect", "disconnect", "reconnectAttempt", "connect", "reconnect"}));
    EXPECT_EQ(events.argsOf("reconnectAttempt")[0], std::vector<Json>{1});

    // The service records every upgrade it answered: two here, the first connection and the
    // reconnection.
    const Json seen = handshakes();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& handshake : seen) {
        SCOPED_TRACE(handshake.dump());
        EXPECT_TRUE(handshake.value("ok", false));
        EXPECT_EQ(handshake["eio"], 4);
        EXPECT_EQ(handshake["transport"], "websocket");
        EXPECT_EQ(handshake["query"]["EIO"], "4");
        const Json& received = handshake["headers"];
        // The service reports header names in lower case, so the request's Authorization header is
        // read under "authorization".
        EXPECT_EQ(received["authorization"], headers["Authorization"]);
        EXPECT_EQ(received["token"], token);
        EXPECT_EQ(received["app_id"], appKey);
        EXPECT_EQ(received["device-id"], headers["Device-ID"]);
        EXPECT_EQ(received["content-encoding"], "gzip");
    }
}

TEST_F(SocketIOClientTest, EventsOfEveryShapeTravelBothWaysUnchanged) {
    auto client = makeClient();
    std::vector<std::vector<Json>> echoes;
    std::vector<std::vector<Json>> pushed;
    client->on("echo", [&](const std::vector<Json>& args, SocketIOAckEmitter&) { echoes.push_back(args); });
    client->on("pushed", [&](const std::vector<Json>& args, SocketIOAckEmitter&) { pushed.push_back(args); });
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    for (const auto& args : payloads()) {
        // The trace is cut to 80 characters because one payload is a megabyte long.
        const std::string shown = Json(args).dump().substr(0, 80);
        SCOPED_TRACE(shown);
        // Client to server and back: the server re-emits "echo" with what it received.
        const std::size_t before = echoes.size();
        // emit returns an error only when it refuses the emission; an empty result means it was
        // accepted.
        ASSERT_FALSE(client->emit("echo", args));
        ASSERT_TRUE(waitFor([&] { return echoes.size() == before + 1; }));
        EXPECT_EQ(echoes.back(), args);
        // The service's own record confirms the arguments arrived as sent, not just that they came
        // back.
        EXPECT_EQ(emitted("echo").back()["args"], Json(args));

        // Server to client.
        const std::size_t pushedBefore = pushed.size();
        // The server now emits the same arguments to the client, covering the other direction.
        control("emit", {{"event", "pushed"}, {"args", args}});
        ASSERT_TRUE(waitFor([&] { return pushed.size() == pushedBefore + 1; }));
        EXPECT_EQ(pushed.back(), args);
    }
}

// The frames of a burst are read and decoded many at a time and handed to the main queue in
// batches: every event still arrives once, in the order sent, and an emission answered in the
// middle of it is not held back.
TEST_F(SocketIOClientTest, ABurstArrivesWholeAndInOrder) {
    auto client = makeClient();
    std::vector<Json> indexes;
    std::vector<std::vector<Json>> echoes;
    client->on("burst", [&](const std::vector<Json>& args, SocketIOAckEmitter&) {
        // The server appends each event's index as its last argument; an empty argument list would
        // store null and fail the order check below.
        indexes.push_back(args.empty() ? Json() : args.back());
    });
    client->on("echo", [&](const std::vector<Json>& args, SocketIOAckEmitter&) { echoes.push_back(args); });
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    constexpr int count = 5000;
    // control() blocks until the server has sent the burst, so it runs on another thread while
    // this one waits and takes in events.
    auto burst = std::async(std::launch::async, [&] {
        return control("emit", {{"event", "burst"}, {"args", {"x"}}, {"count", count}});
    });
    // This emission is answered while the burst is still arriving, and its echo must not wait for
    // the burst to finish.
    ASSERT_FALSE(client->emit("echo", {"during"}));
    ASSERT_TRUE(waitFor([&] { return indexes.size() == count && echoes.size() == 1; }, 30s));
    burst.get();
    // Event i must carry index i, so a dropped, repeated or reordered event fails here at its
    // position.
    for (int i = 0; i < count; ++i) ASSERT_EQ(indexes[static_cast<std::size_t>(i)], i) << "event " << i;
    EXPECT_EQ(echoes[0], std::vector<Json>{"during"});
    // The barrier's answer comes after every frame the server sent before it: nothing twice.
    barrier(*client);
    EXPECT_EQ(indexes.size(), static_cast<std::size_t>(count));
}

TEST_F(SocketIOClientTest, AcknowledgementsTravelBothWays) {
    auto client = makeClient();
    client->on("question", [](const std::vector<Json>& args, SocketIOAckEmitter& ack) {
        // An acknowledgement is expected while the server's emission asked for one and has not yet
        // been answered.
        EXPECT_TRUE(ack.expected());
        ack.with({"answer to", args.at(0), R"({"n": [1, 2]})"_json});
        EXPECT_FALSE(ack.expected());
        // Once answered, a further answer is dropped; the reply checked below holds only the
        // first.
        ack.with({"a second answer is not sent"});
    });
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    std::optional<std::vector<Json>> answer;
    client->emit("ask", {1, "two"}, [&](std::vector<Json> args, OptionalError error) {
        EXPECT_FALSE(error);
        answer = std::move(args);
    });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    // The service answers "ask" with an object naming the event and echoing its arguments.
    EXPECT_EQ(Json(*answer), R"([{"ok": true, "event": "ask", "args": [1, "two"]}])"_json);

    // The control call waits for the client's answer, which the main queue has to produce.
    auto reply = std::async(std::launch::async, [&] {
        return service().post("/socket/emit",
                              {{"app", appKey}, {"event", "question"}, {"args", {"life"}}, {"ack", true}});
    });
    // Polling the future inside waitFor keeps the main queue running, so the client's handler can
    // answer.
    ASSERT_TRUE(waitFor([&] { return reply.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(reply.get()["args"], R"(["answer to", "life", {"n": [1, 2]}])"_json);
}

// With Nagle's algorithm on, an acknowledged emission that follows an unacknowledged one waits
// for the server's delayed ACK (about 40 ms).
TEST_F(SocketIOClientTest, ConnectionSendsSmallFramesWithoutDelay) {
    auto client = makeClient();
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    // An emission plus a barrier make sure the connection has carried traffic before its socket
    // option is read.
    ASSERT_FALSE(client->emit("first", {1}));
    barrier(*client);

    const auto sockets = loopbackSocketsTo(portOf(service().chatURL()));
    // This process must hold exactly one connection to the chat port: the client's own.
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_TRUE(sockets.begin()->second) << "TCP_NODELAY is not set";
}

TEST_F(SocketIOClientTest, AnsweredAcknowledgementsLeaveNoTimerBehind) {
    auto client = makeClient();
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    // Count the timers after connecting, so that the connection's own timers are already included.
    const std::size_t timersBefore = MainQueue::shared().pendingTimerCount();

    constexpr int count = 200;
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        client->emit("ask", {i}, [&](std::vector<Json>, OptionalError error) {
            EXPECT_FALSE(error);
            ++answered;
        });
    }
    ASSERT_TRUE(waitFor([&] { return answered == count; }));
    // 200 answered acknowledgements may leave at most one more pending timer, not one each.
    EXPECT_LE(MainQueue::shared().pendingTimerCount(), timersBefore + 1);
}

TEST_F(SocketIOClientTest, UnansweredAcknowledgementsTimeOutEachAtItsOwnDeadline) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto client = makeClient();
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    std::vector<std::pair<std::string, int>> outcomes;
    auto record = [&](std::string name) {
        return [&outcomes, name](std::vector<Json>, OptionalError error) {
            outcomes.emplace_back(name, error ? error->code() : 0);
        };
    };
    // The server never answers "unanswered"; the later, shorter wait must still end first.
    client->emit("unanswered", {"long"}, record("long"), 10s);
    client->emit("unanswered", {"short"}, record("short"), 2s);
    client->emit("ask", {"answered"}, record("answered"), 1s);
    // The "ask" acknowledgement is answered by the server and completes first, with no error.
    ASSERT_TRUE(waitFor([&] { return outcomes.size() == 1; }));
    ASSERT_EQ(emitted("unanswered").size(), 2u);

    const int timeout = static_cast<int>(SocketIOError::Code::ackTimeout);
    // After 3 virtual seconds only the 2-second wait has passed; the 10-second one has not.
    MainQueue::shared().runFor(3s);
    EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{{"answered", 0}, {"short", timeout}}));
    // After 8 more seconds, 11 in all, the 10-second wait has passed too.
    MainQueue::shared().runFor(8s);
    EXPECT_EQ(outcomes,
              (std::vector<std::pair<std::string, int>>{{"answered", 0}, {"short", timeout}, {"long", timeout}}));
    // Acknowledgement timeouts do not close the connection.
    EXPECT_EQ(client->status(), Status::connected);
}

// A frame that cannot be read costs the connection; the client says why and comes back.
class SocketIOClientParseErrorTest : public SocketIOServiceTest, public testing::WithParamInterface<const char*> {};

TEST_P(SocketIOClientParseErrorTest, ClosesTheConnectionAndReconnects) {
    auto client = makeClient();
    SocketIOEventLog events;
    events.watch(*client, {"connect", "disconnect", "reconnect", "error"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const std::string sid = client->sid();

    // The service reports that it wrote the frame, so the later disconnect comes from the client
    // reading it.
    ASSERT_EQ(control("raw", {{"frame", GetParam()}})["written"], 1);
    ASSERT_TRUE(waitFor([&] { return events.count("reconnect") == 1; }));
    // No "error" event is logged; the only sign of the bad frame is the disconnect reason below.
    EXPECT_EQ(events.names(), (std::vector<std::string>{"connect", "disconnect", "connect", "reconnect"}));
    EXPECT_EQ(events.argsOf("disconnect")[0], std::vector<Json>{"parse error"});
    EXPECT_NE(client->sid(), sid);
    EXPECT_TRUE(serverSeesConnected(client->sid()));
    // The old session is gone on the server, so the client closed it rather than just opening a
    // second one.
    EXPECT_FALSE(serverSeesConnected(sid));
}

// The frames are: text that is no Engine.IO packet, a message holding a broken Socket.IO packet,
// an event whose first item is not a name, an acknowledgement without an ID, and a message with no
// body. Test names are numbered by case.
INSTANTIATE_TEST_SUITE_P(Frames, SocketIOClientParseErrorTest,
                         testing::Values("x not an Engine.IO packet", "4{not a Socket.IO packet", "42[1, \"no name\"]",
                                         "43[\"an ack without an id\"]", "4"),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST_F(SocketIOClientTest, PathAndQueryOfTheUrlAreUsed) {
    auto connectTo = [&](const std::string& url) {
        return SocketIOClient::create(url, {.extraHeaders = KSRequest::paloraHeader(), .caBundle = service().caFile()});
    };
    // The client must keep the URL's own path and query parameters in its handshake.
    auto client = connectTo(service().chatURL() + "/socket.io?room=blue&name=a%20b");
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const Json query = handshakes().at(0)["query"];
    EXPECT_EQ(query["room"], "blue");
    // The service shows query values decoded, so "a%20b" arrives as "a b".
    EXPECT_EQ(query["name"], "a b");
    EXPECT_EQ(query["EIO"], "4");
    EXPECT_EQ(query["transport"], "websocket");

    // The service answers under "/socket.io/" only.
    auto elsewhere = connectTo(service().chatURL() + "/elsewhere/");
    SocketIOEventLog events;
    events.watch(*elsewhere, {"error", "connect"});
    elsewhere->connect();
    ASSERT_TRUE(waitFor([&] { return events.count("error") == 1; }));
    elsewhere->disconnect();
    EXPECT_EQ(events.count("connect"), 0u);
    // The failed path added no handshake to the service's record, which still holds only the
    // first.
    EXPECT_EQ(handshakes().size(), 1u);

    // What the client cannot send as given is refused, with the reason.
    auto refused = connectTo(service().chatURL() + "/?EIO=3");
    SocketIOEventLog refusals;
    refusals.watch(*refused, {"error"});
    refused->connect();
    ASSERT_TRUE(waitFor([&] { return refusals.count("error") == 1; }));
    // Unlike a failed step, this refusal leaves the client disconnected rather than connecting
    // again.
    EXPECT_EQ(refused->status(), Status::disconnected);
    const std::string reason = refusals.argsOf("error")[0].at(0).get<std::string>();
    EXPECT_NE(reason.find("\"EIO\""), std::string::npos) << reason;
}

TEST_F(SocketIOClientTest, BinaryEventIsSkippedWholeAndTheNextEventStillArrives) {
    auto client = makeClient();
    SocketIOEventLog events;
    events.watch(*client, {"binary", "text", "disconnect"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    // Both binary emissions, one flagged and one with binary placeholders in its arguments, must
    // be dropped whole.
    control("emit", {{"event", "binary"}, {"args", {"with a buffer"}}, {"binary", true}});
    control("emit", {{"event", "binary"}, {"args", R"([{"$binary": "AAECAwQ="}, {"$binary": "BQY="}])"_json}});
    control("emit", {{"event", "text"}, {"args", {"after"}}});
    ASSERT_TRUE(waitFor([&] { return events.count("text") == 1; }));
    // Only "text" is seen: neither binary event reaches a handler, and no disconnect is logged.
    EXPECT_EQ(events.names(), std::vector<std::string>{"text"});
    EXPECT_EQ(events.argsOf("text")[0], std::vector<Json>{"after"});
    EXPECT_EQ(client->status(), Status::connected);
}

TEST_F(SocketIOClientTest, EmissionsMadeBeforeTheConnectReplyAreHeldUntilIt) {
    auto client = makeClient();
    client->connect();
    ASSERT_EQ(client->status(), Status::connecting);
    // An emission made while connecting is accepted and held, not refused.
    EXPECT_FALSE(client->emit("early", {1}));
    std::optional<std::vector<Json>> answer;
    client->emit("early-ack", {2}, [&](std::vector<Json> args, OptionalError error) {
        EXPECT_FALSE(error);
        answer = std::move(args);
    });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(emitted("early").size(), 1u);
    EXPECT_EQ(emitted("early")[0]["args"], Json::array({1}));
    // The held emission was sent on the session the client finally got.
    EXPECT_EQ(emitted("early")[0]["socketId"], client->sid());
}

TEST_F(SocketIOClientTest, RefusedEmissionsAreReportedAndNothingIsSent) {
    auto client = makeClient();
    auto code = [](const OptionalError& error) { return error ? error->code() : 0; };
    // Before connect() the client refuses emissions as not connected.
    EXPECT_EQ(code(client->emit("anything")), static_cast<int>(SocketIOError::Code::notConnected));

    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    for (const char* name :
         {"connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"}) {
        SCOPED_TRACE(name);
        // Reserved event names are refused both when emitted without an acknowledgement and when
        // emitted with one.
        EXPECT_EQ(code(client->emit(name, {1})), static_cast<int>(SocketIOError::Code::reservedEvent));
        OptionalError ackError;
        bool called = false;
        client->emit(name, {}, [&](std::vector<Json>, OptionalError error) {
            ackError = error;
            called = true;
        });
        EXPECT_FALSE(called);  // never inline
        ASSERT_TRUE(waitFor([&] { return called; }));
        EXPECT_EQ(code(ackError), static_cast<int>(SocketIOError::Code::reservedEvent));
    }
    // A lone 0xFF byte is not valid UTF-8, so the payload is refused.
    EXPECT_EQ(code(client->emit("bad text", {std::string("\xFF")})),
              static_cast<int>(SocketIOError::Code::invalidPayload));
    // The service accepts 5 MB packets; a bigger one would cost the connection.
    EXPECT_EQ(code(client->emit("huge", {std::string(6'000'000, 'h')})),
              static_cast<int>(SocketIOError::Code::payloadTooLarge));
    barrier(*client);
    // The service saw only the barrier, so no refused emission reached it.
    Json all = service().get("/socket/emitted?app=" + appKey);
    ASSERT_EQ(all.size(), 1u) << all.dump();
    EXPECT_EQ(all[0]["event"], "barrier");
}

TEST_F(SocketIOClientTest, ComesBackAfterTheServerRestartsWithGrowingWaits) {
    auto client = makeClient();
    SocketIOEventLog events;
    events.watch(*client, {"connect", "disconnect", "reconnectAttempt", "reconnect"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    // The server goes away for 2.5 s, and the client keeps retrying until it is back.
    control("restart", {{"downMs", 2500}});
    ASSERT_TRUE(waitFor([&] { return events.count("reconnect") == 1; }, 30s));
    EXPECT_EQ(client->status(), Status::connected);
    const auto attempts = events.argsOf("reconnectAttempt");
    ASSERT_GE(attempts.size(), 2u);  // the server was down longer than the first wait
    // Attempts are numbered from 1, one more for each try.
    for (std::size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], std::vector<Json>{i + 1});
    // The reconnect event carries the number of attempts it took.
    EXPECT_EQ(events.argsOf("reconnect")[0], std::vector<Json>{attempts.size()});
    EXPECT_EQ(events.names().front(), "connect");
    EXPECT_EQ(events.names()[1], "disconnect");
    EXPECT_TRUE(serverSeesConnected(client->sid()));
}

TEST_F(SocketIOClientTest, SilentServerIsDetectedAndLeft) {
    auto client = makeClient();
    SocketIOEventLog events;
    events.watch(*client, {"disconnect", "reconnect"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const std::string silenced = client->sid();

    // The server keeps the socket open but stops answering, which only the heartbeat can notice.
    control("silence");
    ASSERT_TRUE(waitFor([&] { return events.count("reconnect") == 1; }, 20s));
    // The client leaves with "ping timeout" and reconnects with a new session.
    EXPECT_EQ(events.argsOf("disconnect")[0], std::vector<Json>{"ping timeout"});
    EXPECT_NE(client->sid(), silenced);
    EXPECT_TRUE(serverSeesConnected(client->sid()));
}

// A disconnection asked for by either side is final: nothing reconnects until connect().
struct StopCase {
    const char* name;
    bool byServer;
    const char* clientReason;
    const char* serverReason;
};

// gtest prints the case by its name in failure output.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class SocketIOClientStopTest : public SocketIOServiceTest, public testing::WithParamInterface<StopCase> {};

TEST_P(SocketIOClientStopTest, IsNotFollowedByReconnectionUntilConnectIsCalled) {
    // Virtual time lets the 60-second wait below pass without real waiting.
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto client = makeClient();
    SocketIOEventLog events;
    events.watch(*client, {"disconnect", "reconnectAttempt"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const std::string sid = client->sid();

    if (GetParam().byServer) {
        control("disconnect");
    } else {
        client->disconnect();
        // A client-side disconnect takes effect before disconnect() returns.
        EXPECT_EQ(client->status(), Status::disconnected);
    }
    ASSERT_TRUE(waitFor([&] { return events.count("disconnect") == 1 && !serverSeesConnected(sid); }));
    EXPECT_EQ(events.argsOf("disconnect")[0], std::vector<Json>{GetParam().clientReason});
    // The service's record of the old session gives its side's reason.
    EXPECT_EQ(clientRecord(sid)["disconnectReason"], GetParam().serverReason);

    // Any reconnection timer would have fired within this much (virtual) time.
    MainQueue::shared().runFor(60s);
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(events.count("reconnectAttempt"), 0u);
    // No second handshake shows that nothing tried to reconnect during the wait.
    EXPECT_EQ(handshakes().size(), 1u);

    // An explicit connect() after a final disconnect works again.
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    EXPECT_EQ(handshakes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SocketIOClientStopTest,
    testing::Values(StopCase{"ByServer", true, "io server disconnect", "server namespace disconnect"},
                    StopCase{"ByClient", false, "io client disconnect", "client namespace disconnect"}),
    [](const auto& param) { return std::string(param.param.name); });

class SocketIOClientProtocolTest : public SocketIOServiceTest, public testing::WithParamInterface<SocketProtocol> {
protected:
    // Every protocol other than engineIO3 is Engine.IO 4.
    int eio() const { return GetParam() == SocketProtocol::engineIO3 ? 3 : 4; }
};

TEST_P(SocketIOClientProtocolTest, ConnectsExchangesEventsAndKeepsItsHeartbeat) {
    auto client = makeClient(GetParam());
    SocketIOEventLog events;
    events.watch(*client, {"connect", "disconnect", "echo"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    ASSERT_FALSE(client->sid().empty());
    // Both the handshake and the service's client record report the chosen version.
    EXPECT_EQ(handshakes()[0]["eio"], eio());
    EXPECT_EQ(clientRecord(client->sid())["eio"], eio());

    ASSERT_FALSE(client->emit("echo", {"\xF0\x9F\x91\x8B", R"({"k": [1]})"_json}));
    ASSERT_TRUE(waitFor([&] { return events.count("echo") == 1; }));
    EXPECT_EQ(events.argsOf("echo")[0], (std::vector<Json>{"\xF0\x9F\x91\x8B", R"({"k": [1]})"_json}));

    // The service uses a 1.5 s ping interval and time-out: without a working heartbeat one side
    // gives up after 3 s. Watch the connection for longer than that.
    const auto until = std::chrono::steady_clock::now() + 4500ms;
    // The wait ends early if a disconnect arrives; 10 s is only an upper bound.
    waitFor([&] { return events.count("disconnect") > 0 || std::chrono::steady_clock::now() >= until; }, 10s);
    EXPECT_EQ(events.count("disconnect"), 0u);
    EXPECT_EQ(client->status(), Status::connected);
    EXPECT_TRUE(serverSeesConnected(client->sid()));
    // The service holds one client, so no silent reconnection replaced the first.
    EXPECT_EQ(clients().size(), 1u);
}

TEST_P(SocketIOClientProtocolTest, RefusedTokenIsReportedAndNotRetried) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    // With the wrong application secret, the service refuses the connection's credentials.
    KSSDKCore::sharedInstance().applicationSecret = "not the secret";
    auto client = makeClient(GetParam());
    SocketIOEventLog events;
    events.watch(*client, {"connect", "error", "reconnectAttempt"});
    client->connect();
    ASSERT_TRUE(waitFor([&] { return events.count("error") == 1; }));
    EXPECT_EQ(client->status(), Status::disconnected);
    const Json detail = events.argsOf("error")[0].at(0);
    // Protocol 5 wraps the server's data in {message, data}; protocol 4 sends the data alone.
    const Json data = eio() == 4 ? detail["data"] : detail;
    EXPECT_TRUE(data.contains("reason")) << detail.dump();
    if (eio() == 4) {
        // Under Engine.IO 4 the message also names the cause.
        EXPECT_NE(detail["message"].get<std::string>().find("unauthorized"), std::string::npos);
    }

    // A refused token is final: even 60 virtual seconds bring no new attempt.
    MainQueue::shared().runFor(60s);
    EXPECT_EQ(client->status(), Status::disconnected);
    EXPECT_EQ(events.count("reconnectAttempt"), 0u);
    EXPECT_EQ(events.count("connect"), 0u);
    const Json seen = handshakes();
    ASSERT_EQ(seen.size(), 1u);
    // The single recorded handshake is marked as refused.
    EXPECT_FALSE(seen[0]["ok"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SocketIOClientProtocolTest,
                         testing::Values(SocketProtocol::engineIO4, SocketProtocol::engineIO3),
                         [](const auto& param) { return param.param == SocketProtocol::engineIO3 ? "EIO3" : "EIO4"; });

// A TCP port on loopback. Listening, it completes TCP handshakes (the kernel's backlog) and
// never says a word; closed, it refuses connections.
class LoopbackPort {
public:
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    explicit LoopbackPort(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // A backlog of 8 lets the kernel accept the client's TCP connection while nothing ever
        // answers its TLS handshake.
        if (listening) {
            ::listen(fd_, 8);
        } else {
            ::close(fd_);
            // Closing the socket before listening leaves the port refusing connections.
            fd_ = -1;
        }
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The https scheme makes the client attempt TLS on this port.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Every step of an attempt can fail; each failure is reported, and the client tries again.
struct StepFailureCase {
    const char* name;
    const char* reported;
};

void PrintTo(const StepFailureCase& c, std::ostream* out) { *out << c.name; }

class SocketIOClientStepFailureTest : public SocketIOServiceTest,
                                      public testing::WithParamInterface<StepFailureCase> {};

// The parameter picks which step of the attempt fails, and the reason each failure must report.
TEST_P(SocketIOClientStepFailureTest, IsReportedAndRetried) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    const std::string step = GetParam().name;
    LoopbackPort closed(false);
    LoopbackPort silent(true);
    SocketIOClientConfiguration configuration;
    configuration.extraHeaders = KSRequest::paloraHeader();
    // Only the untrusted case loads a CA that did not sign the service's certificate.
    configuration.caBundle = step == "UntrustedCertificate" ? service().otherCaFile() : service().caFile();
    // The silent port never answers, so the 500 ms handshake limit is what ends that attempt.
    configuration.handshakeTimeout = 500ms;
    std::string url = service().chatURL();
    if (step == "ConnectionRefused") url = closed.url();
    if (step == "TlsHandshakeTimeout") url = silent.url();
    // The REST server's root, cut before "/api/", answers HTTPS but not the WebSocket upgrade.
    if (step == "NoSocketIOServer") url = service().baseURL().substr(0, service().baseURL().find("/api/"));

    auto client = SocketIOClient::create(url, configuration);
    SocketIOEventLog events;
    events.watch(*client, {"error", "reconnectAttempt", "connect"});
    client->connect();
    ASSERT_TRUE(waitFor([&] { return events.count("error") == 1; }));
    const std::string reason = events.argsOf("error")[0].at(0).get<std::string>();
    EXPECT_NE(reason.find(GetParam().reported), std::string::npos) << reason;
    // After a failed step the client stays connecting, with a retry pending.
    EXPECT_EQ(client->status(), Status::connecting);

    // Two virtual seconds pass the wait before the first retry.
    MainQueue::shared().runFor(2s);  // past the first wait
    ASSERT_TRUE(waitFor([&] { return events.count("error") >= 2; }));
    const auto names = events.names();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"error", "reconnectAttempt", "error"}));
    EXPECT_EQ(events.count("connect"), 0u);
    // No attempt got as far as the service's handshake.
    EXPECT_EQ(handshakes().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, SocketIOClientStepFailureTest,
                         testing::Values(StepFailureCase{"ConnectionRefused", "cannot connect"},
                                         StepFailureCase{"TlsHandshakeTimeout", "TLS handshake timed out"},
                                         StepFailureCase{"UntrustedCertificate", "certificate verify failed"},
                                         StepFailureCase{"NoSocketIOServer", "WebSocket handshake failed"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The service's certificate names 127.0.0.1 and localhost: both connect. The misnamed port's
// certificate comes from the same CA but names another host only: refused in the TLS handshake,
// before anything reaches its server (which would answer a request that got through).
TEST_F(SocketIOClientTest, CertificateMustNameTheHost) {
    // The same port is reached by hostname, so only the name in the URL differs.
    const std::string port = service().chatURL().substr(service().chatURL().rfind(':') + 1);
    auto byName = SocketIOClient::create("https://localhost:" + port,
                                         {.extraHeaders = KSRequest::paloraHeader(), .caBundle = service().caFile()});
    byName->connect();
    ASSERT_TRUE(waitForStatus(*byName, Status::connected));
    byName->disconnect();

    ASSERT_FALSE(service().misnamedURL().empty()) << "the local service names no misnamed port";
    // The misnamed server counts requests it receives; the count must not change.
    const long before = service().get("/stats").value("misnamedRequests", 0L);
    auto other = SocketIOClient::create(service().misnamedURL(),
                                        {.extraHeaders = KSRequest::paloraHeader(), .caBundle = service().caFile()});
    SocketIOEventLog events;
    events.watch(*other, {"error", "connect"});
    other->connect();
    ASSERT_TRUE(waitFor([&] { return events.count("error") == 1; }));
    other->disconnect();
    const std::string reason = events.argsOf("error")[0].at(0).get<std::string>();
    EXPECT_NE(reason.find("certificate verify failed"), std::string::npos) << reason;
    EXPECT_EQ(events.count("connect"), 0u);
    // An unchanged count shows that nothing got past the TLS handshake.
    EXPECT_EQ(service().get("/stats").value("misnamedRequests", 0L), before);
}

TEST_F(SocketIOClientTest, MissingCertificateAuthorityFileIsReported) {
    SocketIOClientConfiguration configuration;
    configuration.caBundle = "/nonexistent/ca.pem";
    auto client = SocketIOClient::create(service().chatURL(), configuration);
    SocketIOEventLog events;
    events.watch(*client, {"error"});
    client->connect();
    ASSERT_TRUE(waitFor([&] { return events.count("error") == 1; }));
    const std::string reason = events.argsOf("error")[0].at(0).get<std::string>();
    // The reason names the missing CA file.
    EXPECT_NE(reason.find("/nonexistent/ca.pem"), std::string::npos) << reason;
}

TEST_F(SocketIOClientTest, DroppingTheClientWithIoInFlightClosesItsConnection) {
    // While connecting: the attempt is abandoned.
    {
        // The client is destroyed at the end of this block, while its first attempt is still under
        // way.
        auto connecting = makeClient();
        connecting->connect();
    }
    // While connected, with a megabyte queued and an acknowledgement pending.
    auto client = makeClient();
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));
    const std::string sid = client->sid();
    OptionalError ackError;
    bool acked = false;
    // Three 1 MiB emissions fill the send queue ahead of the acknowledged one.
    for (int i = 0; i < 3; ++i) client->emit("bulk", {std::string(1 << 20, 'b')});
    client->emit("bulk-ack", {}, [&](std::vector<Json>, OptionalError error) {
        ackError = error;
        acked = true;
    });
    // Destroying the client must close its connection and still complete the pending
    // acknowledgement.
    client.reset();
    ASSERT_TRUE(waitFor([&] { return acked && !serverSeesConnected(sid); }));
    ASSERT_TRUE(ackError);
    // The pending acknowledgement completes with a connection-closed error rather than never
    // completing.
    EXPECT_EQ(ackError->code(), static_cast<int>(SocketIOError::Code::connectionClosed));
}

TEST_F(SocketIOClientTest, DebugLinesHideTheSecretHeaders) {
    const std::string token = login("logging-user");
    // Debug lines need both the library's debug switch and the client's log option.
    KSSDKCore::sharedInstance().debugEnabled = true;
    SocketIOClientConfiguration configuration;
    configuration.log = true;
    configuration.extraHeaders = KSRequest::paloraHeader();
    configuration.caBundle = service().caFile();
    const std::string jwt = configuration.extraHeaders["Authorization"];
    auto client = SocketIOClient::create(service().chatURL(), configuration);

    testing::internal::CaptureStdout();
    client->connect();
    const bool connected = waitForStatus(*client, Status::connected);
    // Capture is ended before the assertion, because returning early would leave stdout captured.
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected);
    EXPECT_NE(output.find("upgrade request headers"), std::string::npos) << output;
    EXPECT_NE(output.find("<redacted>"), std::string::npos);
    // The application key is still shown; only the secret headers are hidden.
    EXPECT_NE(output.find(appKey), std::string::npos);
    EXPECT_EQ(output.find(token), std::string::npos);
    EXPECT_EQ(output.find(jwt.substr(7)), std::string::npos);
}

TEST_F(SocketIOClientTest, DebugLinesHideTokenMembersOfSentAndReceivedPackets) {
    KSSDKCore::sharedInstance().debugEnabled = true;
    SocketIOClientConfiguration configuration;
    configuration.log = true;
    configuration.extraHeaders = KSRequest::paloraHeader();
    configuration.caBundle = service().caFile();
    auto client = SocketIOClient::create(service().chatURL(), configuration);
    SocketIOEventLog events;
    events.watch(*client, {"echo"});
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, Status::connected));

    testing::internal::CaptureStdout();
    // Sent, echoed back (received), and repeated in the server's acknowledgement.
    client->emit("echo", {R"({"token": "secret-one", "list": [{"token": "secret-two", "kept": "visible"}]})"_json});
    bool acked = false;
    client->emit("ask", {R"({"token": "secret-three"})"_json}, [&](std::vector<Json>, OptionalError) { acked = true; });
    const bool done = waitFor([&] { return events.count("echo") == 1 && acked; });
    // As above, capture is ended before the assertion can return early.
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_NE(output.find("send: "), std::string::npos) << output;
    EXPECT_NE(output.find("received: "), std::string::npos) << output;
    EXPECT_NE(output.find("visible"), std::string::npos) << output;
    EXPECT_NE(output.find("<redacted>"), std::string::npos) << output;
    EXPECT_EQ(output.find("secret-"), std::string::npos) << output;
    // The application still gets the values themselves.
    EXPECT_EQ(events.argsOf("echo")[0].at(0)["token"], "secret-one");
}

}  // namespace
}  // namespace palora::test
