// Faults at the edges of the local service: answers cut in the middle or dropped, a request
// accepted and never answered, a WebSocket handshake refused, redirected or left hanging, a frame larger
// than the server announced. Each ends in the documented error or in a reconnection, every
// call completes exactly once, and nothing of the broken exchange is kept.
#include "integration/SessionServiceTest.hpp"
#include "platform/http/HttpClient.hpp"
#include "support/RestResult.hpp"

#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

const Json kLoginAnswer = {{"token", "cut-token-0123456789"},
                           {"user", {{"id", "alice"}, {"name", "Alice"}, {"avatar_url", ""}}}};
const Json kDialogAnswer = {
    {"id", "d-cut"}, {"name", "Cut"}, {"members", Json::array({"alice", "bob"})}, {"muted", false}};

class EdgeFaultTest : public SessionServiceTest {
protected:
    // Runs a request through the facade; waits for its completion, then for a later request
    // on the same client, which a second completion of the first would have come before.
    RestResult call(const std::string& method, const std::string& path, std::optional<Json> parameters) {
        RestResult result;
        if (path == "/login")
            core().loginWithUserInfo(std::move(parameters), result.completion());
        else
            core().startRequest(method, path, std::move(parameters), result.completion());
        EXPECT_TRUE(waitFor([&] { return result.done(); }, 30s));
        RestResult later;
        KSRequest::startRequest("GET", "/users/nobody", false, std::nullopt, std::nullopt, later.completion());
        EXPECT_TRUE(waitFor([&] { return later.done(); }, 30s));
        EXPECT_EQ(result.calls, 1) << method << " " << path;
        return result;
    }

    std::shared_ptr<SocketIOClient> quickClient(std::size_t maximumFrameBytes = 64u << 20) {
        SocketIOClientConfiguration configuration;
        configuration.maximumFrameBytes = maximumFrameBytes;
        configuration.extraHeaders = KSRequest::paloraHeader();
        configuration.caBundle = service().caFile();
        configuration.handshakeTimeout = 1s;
        configuration.reconnectWait = 50ms;
        configuration.reconnectWaitMax = 100ms;
        return SocketIOClient::create(service().chatURL(), std::move(configuration));
    }
};

struct RestFault {
    const char* name;
    bool loggedIn;  // the call needs a session first
    const char* method;
    const char* path;
    Json answer;    // the scripted answer to the call
    bool reported;  // the call completes with the error (the dialog list serves its cache instead)
};

TEST_F(EdgeFaultTest, ABrokenAnswerCompletesOnceWithAnErrorAndLeavesNothingBehind) {
    const RestFault cases[] = {
        {"login cut in the middle",
         false,
         "POST",
         "/login",
         {{"status", 200}, {"json", kLoginAnswer}, {"cutAfterBytes", 20}},
         true},
        {"dialog cut in the middle",
         true,
         "GET",
         "/dialogs/d-cut",
         {{"status", 200}, {"json", kDialogAnswer}, {"cutAfterBytes", 30}},
         true},
        {"dialog list cut in the middle",
         true,
         "GET",
         "/dialogs",
         {{"status", 200}, {"json", Json::array({kDialogAnswer})}, {"cutAfterBytes", 30}},
         false},
        {"dialog list from a dropped connection", true, "GET", "/dialogs", {{"drop", true}}, false},
    };
    initializeCore();
    std::string kept;  // a dialog cached before the broken exchanges: the list serves it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loggedIn && !core().isLoggedIn()) {
            logIn("alice");
            const auto created = call("POST", "/dialogs", Json{{"name", "Kept"}, {"members", Json::array({"bob"})}});
            ASSERT_FALSE(created.error) << created.error->localizedDescription();
            kept = created.value->value("id", "");
            ASSERT_FALSE(kept.empty());
        }
        if (!c.loggedIn && core().isLoggedIn()) logOut();
        script(c.path, Json::array({c.answer}), c.method);

        const bool login = c.path == std::string("/login");
        const auto result = call(c.method, c.path, login ? std::optional<Json>(Json{{"id", "alice"}}) : std::nullopt);
        if (c.reported) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code(), static_cast<long long>(PLError::serverError))
                << result.error->localizedDescription();
        } else {
            EXPECT_FALSE(result.error);
            ASSERT_TRUE(result.value && result.value->is_array());
            ASSERT_EQ(result.value->size(), 1u) << result.value->dump();
            EXPECT_EQ((*result.value)[0].value("id", ""), kept);
        }
        // Nothing of the broken exchange was kept: no session, no dialog beside the one cached.
        if (c.loggedIn) {
            EXPECT_EQ(cachedDialogIDs(), std::vector<std::string>{kept});
        } else {
            EXPECT_FALSE(core().isLoggedIn());
            EXPECT_FALSE(stored(KSSDKConstants::kPaloraUserIDKey));
        }
    }
}

// A server ending its HTTP/2 connection may leave out a request already on its way (GOAWAY
// naming the stream before it). Sending it again is only sound when that cannot change what
// it does: a GET comes back with its answer, a dialog creation fails once and is not sent twice.
TEST_F(EdgeFaultTest, ARequestLeftOutByAGoawayIsSentAgainOnlyWhenThatIsHarmless) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        bool answered;  // sent again and answered
    };
    const Case cases[] = {
        {"user read", "GET", "/users/alice", true},
        {"dialog creation", "POST", "/dialogs", false},
    };
    initializeCore();
    logIn("alice");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool create = c.method == std::string("POST");
        // A request first, so the refused one is not the connection's first stream.
        RestResult before;
        KSRequest::startRequest("GET", "/users/nobody", false, std::nullopt, std::nullopt, before.completion());
        ASSERT_TRUE(waitFor([&] { return before.done(); }, 30s));
        const auto sentBefore = requestsTo(c.path).size();
        script(c.path, Json::array({{{"goaway", true}}}), c.method);

        const auto result =
            call(c.method, c.path,
                 create ? std::optional<Json>(Json{{"name", "G"}, {"members", Json::array({"bob"})}}) : std::nullopt);
        EXPECT_EQ(requestsTo(c.path).size() - sentBefore, c.answered ? 2u : 1u);
        if (c.answered) {
            ASSERT_FALSE(result.error) << result.error->localizedDescription();
            EXPECT_EQ(result.value->value("id", ""), "alice");
        } else {
            ASSERT_TRUE(result.error);
        }
    }
}

// The time-out is the request's own (60 s unless the caller sets one).
TEST_F(EdgeFaultTest, ARequestTheServerAcceptsAndNeverAnswersEndsOnceWithATimeOut) {
    script("/users/alice", Json::array({{{"hang", true}}}));
    HttpRequest request;
    request.url = service().baseURL() + "v3/users/alice";
    request.headers = {{"APP_ID", appKey}};
    request.caBundle = service().caFile();
    request.timeout = 1500ms;
    std::atomic<int> calls{0};
    std::optional<HttpResponse> response;
    HttpClient::shared().perform(std::move(request), [&](HttpResponse r) {
        if (calls++ == 0) MainQueue::shared().post([&, r = std::move(r)]() mutable { response = std::move(r); });
    });
    ASSERT_TRUE(waitFor([&] { return response.has_value(); }, 30s));
    ASSERT_TRUE(response->error);
    EXPECT_NE(response->error->find("imed out"), std::string::npos) << *response->error;
    EXPECT_EQ(response->status, 0);
    EXPECT_TRUE(response->body.empty());
    // A second request on the client completes after the first one's only completion.
    RestResult later;
    KSRequest::startRequest("GET", "/users/nobody", false, std::nullopt, std::nullopt, later.completion());
    ASSERT_TRUE(waitFor([&] { return later.done(); }, 30s));
    EXPECT_EQ(calls.load(), 1);
}

struct SocketFault {
    const char* name;
    Json upgradeAnswer;       // queued for the next handshake, or null
    std::string expectation;  // in the reason the client reports
};

TEST_F(EdgeFaultTest, AFailedHandshakeIsReportedAndTheClientConnectsAgain) {
    const SocketFault cases[] = {
        {"handshake refused with 401", {{"status", 401}}, "HTTP 401"},
        {"handshake failing with 500", {{"status", 500}}, "HTTP 500"},
        {"handshake redirected", {{"status", 302}, {"headers", {{"location", "https://127.0.0.1:1/"}}}}, "HTTP 302"},
        {"handshake accepted and never answered", {{"hang", true}}, "timed out"},
    };
    login("alice");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control("upgrade-answers", {{"responses", Json::array({c.upgradeAnswer})}});
        auto client = quickClient();
        SocketIOEventLog log;
        log.watch(*client, {"connect", "error", "reconnect"});
        client->connect();
        ASSERT_TRUE(waitForStatus(*client, SocketIOClientStatus::connected, 30s));
        ASSERT_EQ(log.count("error"), 1u);
        EXPECT_NE(log.argsOf("error")[0][0].get<std::string>().find(c.expectation), std::string::npos)
            << log.argsOf("error")[0][0];
        EXPECT_EQ(log.count("connect"), 1u);
        EXPECT_EQ(log.count("reconnect"), 1u);
        client->disconnect();
    }
}

// The server's announced maximum (5,000,000 here) is what it accepts: a larger frame from it
// is read whole while it is within the client's own limit; only a frame over that limit ends
// the connection, once, and the client comes back.
TEST_F(EdgeFaultTest, FramesAreLimitedByTheClientsOwnMaximumNotTheServersAnnouncedOne) {
    struct Case {
        const char* name;
        std::size_t clientMaximum;
        bool delivered;
    };
    const Case cases[] = {
        {"above the announced maximum, within the client's", 64u << 20, true},
        {"above the client's maximum", 1'000'000, false},
    };
    login("alice");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = quickClient(c.clientMaximum);
        SocketIOEventLog log;
        log.watch(*client, {"connect", "disconnect", "big"});
        client->connect();
        ASSERT_TRUE(waitForStatus(*client, SocketIOClientStatus::connected));
        const auto sid = client->sid();
        // An acknowledgement pending when the connection goes gets one answer: an error.
        int acks = 0;
        OptionalError ackError;
        client->emit("unanswered", {1}, [&](std::vector<Json>, OptionalError error) {
            ++acks;
            ackError = std::move(error);
        });
        control("raw", {{"frame", R"(42["big","%"])"}, {"fill", 5000000}});
        if (c.delivered) {
            ASSERT_TRUE(waitFor([&] { return log.count("big") == 1; }, 30s));
            const auto text = log.argsOf("big")[0][0].get<std::string>();
            EXPECT_EQ(text.size(), 5000000u);
            EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
            EXPECT_EQ(log.count("disconnect"), 0u);
            EXPECT_EQ(client->sid(), sid);
        } else {
            ASSERT_TRUE(waitFor([&] { return log.count("disconnect") == 1; }, 30s));
            EXPECT_NE(log.argsOf("disconnect")[0][0].get<std::string>().find("client's maximum"), std::string::npos)
                << log.argsOf("disconnect")[0][0];
            ASSERT_TRUE(waitFor(
                [&] { return client->status() == SocketIOClientStatus::connected && client->sid() != sid; }, 30s));
            EXPECT_EQ(log.count("big"), 0u);
            EXPECT_EQ(log.count("disconnect"), 1u);
            EXPECT_EQ(acks, 1);
            EXPECT_TRUE(ackError);
        }
        client->disconnect();
        // Whichever ended it, the acknowledgement got its one answer before this case's end.
        EXPECT_TRUE(waitFor([&] { return acks == 1; }));
        EXPECT_TRUE(ackError);
    }
}

// What the server accepts limits what the client sends: a larger emission is refused with an
// error naming the limit, and nothing reaches the server.
TEST_F(EdgeFaultTest, AnEmissionAboveTheServersAnnouncedMaximumIsRefusedAndNotSent) {
    login("alice");
    auto client = quickClient();
    client->connect();
    ASSERT_TRUE(waitForStatus(*client, SocketIOClientStatus::connected));
    int acks = 0;
    OptionalError ackError;
    client->emit("huge", {std::string(5'000'001, 'y')}, [&](std::vector<Json>, OptionalError error) {
        ++acks;
        ackError = std::move(error);
    });
    auto refused = client->emit("huge", {std::string(5'000'001, 'y')});
    ASSERT_TRUE(waitFor([&] { return acks == 1; }));
    ASSERT_TRUE(ackError);
    EXPECT_NE(ackError->localizedDescription().find("5000000"), std::string::npos) << ackError->localizedDescription();
    ASSERT_TRUE(refused);
    // A small emission after them arrives: the connection stayed, and the big ones never went.
    client->emit("small", {1});
    ASSERT_TRUE(waitFor([&] { return !emitted("small").empty(); }));
    EXPECT_TRUE(emitted("huge").empty());
    EXPECT_EQ(client->status(), SocketIOClientStatus::connected);
    client->disconnect();
}

}  // namespace
}  // namespace palora::test
