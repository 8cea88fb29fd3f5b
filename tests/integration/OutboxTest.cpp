// The outbox against the local service: each case checked at the service (what it stored) and
// at the other user (what their "/sync" holds), and through the observer.

#include "integration/SessionServiceTest.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCoreOutboxObserver.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

#include "ChildProcess.hpp"

#include <map>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

// Keeps every change the outbox reports, grouped by client message ID in arrival order with
// repeats. states() returns an empty list for an unknown ID, and last() returns nullopt.
class OutboxRecorder : public KSSDKCoreOutboxObserver {
public:
    void outboxMessageChanged(const OutboxMessage& message) override {
        EXPECT_TRUE(MainQueue::shared().isMainThread());
        seen[message.clientMessageID].push_back(message);
    }
    std::vector<OutboxState> states(const std::string& id) const {
        std::vector<OutboxState> out;
        auto it = seen.find(id);
        if (it != seen.end())
            for (const auto& m : it->second) out.push_back(m.state);
        return out;
    }
    std::optional<OutboxMessage> last(const std::string& id) const {
        auto it = seen.find(id);
        if (it == seen.end() || it->second.empty()) return std::nullopt;
        return it->second.back();
    }
    std::map<std::string, std::vector<OutboxMessage>> seen;
};

class OutboxTest : public SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        // Short retry waits, between 50 ms and 200 ms, so the retries in the cases below finish
        // well within the waits' timeouts.
        core().configuration.outboxRetryWait = 50ms;
        core().configuration.outboxRetryWaitMax = 200ms;
        // The observer is set before initialization and login, so it is in place for every message
        // queued afterwards.
        core().outboxObserver = recorder;
        initializeCore();
        // Bob's token is fetched first without making him the library's user; alice then logs in
        // and is the sender throughout.
        bobToken = logInOther("bob");
        logIn("alice");
    }

    // A user's session token, without making them the library's user.
    std::string logInOther(const std::string& id) {
        std::optional<Json> answer;
        KSRequest::startRequest("POST", "/login", false, Json{{"id", id}}, std::nullopt,
                                [&](std::optional<Json> value, OptionalError) { answer = value.value_or(Json()); });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer->value("token", "");
    }
    // The messages the service stored with this client message ID.
    std::size_t storedAtService(const std::string& clientID) {
        std::size_t count = 0;
        // Counts duplicates: a message stored twice gives 2, which lets the cases prove it was
        // stored once.
        for (const auto& message : service().get("/chat/messages?app=" + appKey))
            if (message.value("client_message_id", "") == clientID) ++count;
        return count;
    }
    // The texts of the messages in bob's "/sync", in order.
    std::vector<std::string> bobReceived() {
        auto& session = KSUserSessionManager::sharedInstance();
        const auto own = session.paloraUserAccessToken();
        // The request is started under bob's token, and alice's is restored at once, before the
        // wait.
        session.setPaloraUserAccessToken(bobToken);
        std::optional<Json> answer;
        KSRequest::startRequest("POST", "/sync", false, std::nullopt, std::nullopt,
                                [&](std::optional<Json> value, OptionalError) { answer = value.value_or(Json()); });
        session.setPaloraUserAccessToken(own);
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        std::vector<std::string> texts;
        for (const auto& message : answer->value("messages", Json::array())) texts.push_back(message.value("text", ""));
        return texts;
    }
    bool settled(const std::string& id, OutboxState state, std::chrono::milliseconds timeout = 15s) {
        // Both calls to last() are needed, because it is nullopt until the first change. The wait
        // passes only when the latest state equals the one asked for, not on a state passed
        // through earlier.
        return waitFor([&] { return recorder->last(id) && recorder->last(id)->state == state; }, timeout);
    }
    std::string queueToBob(const std::string& text) {
        auto result = core().queueMessageToUser(Json{{"text", text}}, "bob");
        EXPECT_TRUE(result) << result.error->localizedDescription();
        return result.clientMessageID;
    }

    std::string bobToken;
    std::shared_ptr<OutboxRecorder> recorder = std::make_shared<OutboxRecorder>();
};

TEST_F(OutboxTest, EachCaseIsStoredOnceOrFailsAsItShould) {
    const std::string path = "/api/v3/users/bob/messages";
    // arrange runs before queueing. restore, when set, runs after a failed try. end and stored
    // give the final state and the count at the service. An empty states list leaves the sequence
    // unchecked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> restore;
        OutboxState end;
        std::size_t stored;
        std::vector<OutboxState> states;  // as the observer saw them, repeats kept
    };
    const std::string restBase = core().configuration.baseURLOverride;
    const std::vector<Case> cases = {
        {"the REST side unreachable, then back",
         [&] { core().configuration.baseURLOverride = "https://127.0.0.1:1/api/"; },
         [&] { core().configuration.baseURLOverride = restBase; },
         OutboxState::sent,
         1,
         {}},
        {"5xx twice, then success",
         [&] {
             // Two scripted failures, a 503 with JSON and a 502 with an HTML body. Both lead to a
             // retry, so the third send reaches the real handler: three sending steps, two waits.
             service().script(
                 appKey, path,
                 Json::array({{{"status", 503}, {"json", Json::object()}}, {{"status", 502}, {"body", "<html>"}}}));
         },
         {},
         OutboxState::sent,
         1,
         {OutboxState::queued, OutboxState::sending, OutboxState::waitingToRetry, OutboxState::sending,
          OutboxState::waitingToRetry, OutboxState::sending, OutboxState::sent}},
        {"the answer dropped after the service stored it",
         [&] {
             // The service stores the message but drops the answer, so the client retries. A
             // stored count of 1 shows the retry added no second copy; the expected sequence has
             // no second sending step.
             service().script(appKey, path, Json::array({{{"dropAfterHandling", true}}}));
         },
         {},
         OutboxState::sent,
         1,
         {OutboxState::queued, OutboxState::sending, OutboxState::waitingToRetry, OutboxState::sent}},
    };
    // The cases share one session and run in turn. Each text includes the case name, so bob's
    // count of it belongs to that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string text = std::string("outbox: ") + c.name;
        const auto id = queueToBob(text);
        if (c.restore) {
            // Four changes (queued, sending, waitingToRetry and one more) show at least one
            // attempt failed against the unreachable address before it is put back.
            ASSERT_TRUE(waitFor([&] { return recorder->states(id).size() >= 4; }));  // tried, and waiting again
            c.restore();
        }
        ASSERT_TRUE(settled(id, c.end));
        EXPECT_EQ(storedAtService(id), c.stored);
        if (!c.states.empty()) {
            EXPECT_EQ(recorder->states(id), c.states);
        }
        const auto sent = recorder->last(id);
        // The sent message carries the service's stored copy, which holds the same client message
        // ID.
        ASSERT_TRUE(sent->storedMessage);
        EXPECT_EQ(sent->storedMessage->value("client_message_id", ""), id);
        const auto received = bobReceived();
        EXPECT_EQ(std::count(received.begin(), received.end(), text), 1);
        // After each case the outbox must be empty; anything left fails the test with its state
        // and body.
        for (const auto& m : core().outboxMessages())
            ADD_FAILURE() << "left: " << m.clientMessageID << " " << toString(m.state) << " " << m.message.dump();
    }
}

TEST_F(OutboxTest, ARefusalFailsWithoutRetryAndIsDiscarded) {
    // Queueing succeeds for an unknown dialog; the refusal comes only from the service.
    auto result = core().queueMessageToDialog(Json{{"text", "to nowhere"}}, "no-such-dialog");
    ASSERT_TRUE(result);
    const auto id = result.clientMessageID;
    ASSERT_TRUE(settled(id, OutboxState::failed));
    ASSERT_TRUE(recorder->last(id)->error);
    EXPECT_EQ(recorder->last(id)->error->code(), rawValue(PLError::dialogNotFound));
    // Not tried again: a later message goes out and comes back while the failed one waits.
    const auto later = queueToBob("after the refusal");
    ASSERT_TRUE(settled(later, OutboxState::sent));
    // 300 ms is longer than the 200 ms maximum retry wait, so any retry would already show in the
    // service's request log.
    MainQueue::shared().runFor(300ms);
    EXPECT_EQ(service().requests(appKey, "/api/v3/dialogs/no-such-dialog/messages").size(), 1u);
    // The failed message stays in the outbox until it is discarded.
    ASSERT_EQ(core().outboxMessages().size(), 1u);
    EXPECT_EQ(core().outboxMessages()[0].state, OutboxState::failed);

    // The results are tested like errors. Discard gives false when it found and removed the
    // message. It gives true for an ID no longer queued, and retrying that ID also gives true.
    EXPECT_FALSE(core().discardOutboxMessage(id));
    EXPECT_TRUE(core().outboxMessages().empty());
    EXPECT_TRUE(core().discardOutboxMessage(id));
    EXPECT_TRUE(core().retryOutboxMessage(id));
}

TEST_F(OutboxTest, OrderIsKeptPerConversation) {
    // Two 503s make the first sends fail. Bob must still receive the five texts in queueing order,
    // each stored once.
    service().script(
        appKey, "/api/v3/users/bob/messages",
        Json::array({{{"status", 503}, {"json", Json::object()}}, {{"status", 503}, {"json", Json::object()}}}));
    std::vector<std::string> texts, ids;
    for (int i = 0; i < 5; ++i) {
        texts.push_back("in order " + std::to_string(i));
        ids.push_back(queueToBob(texts.back()));
    }
    for (const auto& id : ids) ASSERT_TRUE(settled(id, OutboxState::sent));
    EXPECT_EQ(bobReceived(), texts);
    for (const auto& id : ids) EXPECT_EQ(storedAtService(id), 1u);
}

TEST_F(OutboxTest, NothingIsSentWhileLoggedOutAndTheUsersMessagesGoAtTheirNextLogin) {
    const std::string restBase = core().configuration.baseURLOverride;
    // The unreachable address keeps the message waiting to retry when the logout comes.
    core().configuration.baseURLOverride = "https://127.0.0.1:1/api/";
    const auto id = queueToBob("queued before logout");
    ASSERT_TRUE(settled(id, OutboxState::waitingToRetry));
    logOut();
    core().configuration.baseURLOverride = restBase;
    // Logging out empties the visible outbox, and nothing reaches the service in the next 500 ms.
    EXPECT_TRUE(core().outboxMessages().empty());
    MainQueue::shared().runFor(500ms);
    EXPECT_EQ(storedAtService(id), 0u);

    // Another user's session sends nothing of alice's.
    logIn("carol");
    // A session as carol sends nothing of alice's and shows none of her queued messages.
    MainQueue::shared().runFor(500ms);
    EXPECT_EQ(storedAtService(id), 0u);
    EXPECT_TRUE(core().outboxMessages().empty());
    logOut();

    logIn("alice");
    // Alice's next login brings the message back and sends it, once.
    ASSERT_TRUE(settled(id, OutboxState::sent));
    EXPECT_EQ(storedAtService(id), 1u);
    const auto received = bobReceived();
    EXPECT_EQ(std::count(received.begin(), received.end(), "queued before logout"), 1);
}

TEST_F(OutboxTest, RefusesWhatItCannotQueue) {
    // An array as the message and an empty channel ID are both refused as invalid parameters;
    // after logout the refusal is userNotLoggedIn.
    EXPECT_EQ(core().queueMessageToUser(Json::array({1}), "bob").error->code(), rawValue(PLError::invalidParams));
    EXPECT_EQ(core().queueMessageToChannel(Json{{"text", "x"}}, "").error->code(), rawValue(PLError::invalidParams));
    logOut();
    EXPECT_EQ(core().queueMessageToUser(Json{{"text", "x"}}, "bob").error->code(), rawValue(PLError::userNotLoggedIn));
}

// A process killed with queued messages sends them after its restart, each once.
TEST_F(OutboxTest, QueuedMessagesSurviveAKillAndGoOnceAfterTheRestart) {
    logOut();
    // Both runs of the child use this one data directory, which is what carries the queue across
    // the kill.
    const auto data = core().configuration.dataDirectory.parent_path() / "outbox-peer";
    auto run = [&](const std::string& mode) {
        return std::make_unique<examples::ChildProcess>(
            std::vector<std::string>{PALORA_OUTBOX_PEER, "--app", appKey, "--secret", appSecret, "--user", "dave",
                                     "--to", "bob", "--data", data.string(), "--mode", mode});
    };
    auto first = run("queue-offline");
    // The child prints QUEUED followed by a JSON array of the IDs; capture group 1 is parsed
    // below.
    auto queued = first->waitFor(std::regex("QUEUED (.*)"), 30s);
    ASSERT_TRUE(queued) << first->output();
    first.reset();  // SIGKILL
    const auto ids = Json::parse((*queued)[1]);
    ASSERT_EQ(ids.size(), 3u);
    // None of the three reached the service before the kill.
    for (const auto& id : ids) EXPECT_EQ(storedAtService(id.get<std::string>()), 0u);

    auto second = run("drain");
    // The drain run must exit with status 0, and each message must then be stored exactly once and
    // reach bob once.
    ASSERT_EQ(second->wait(30s), 0) << second->output();
    for (const auto& id : ids) EXPECT_EQ(storedAtService(id.get<std::string>()), 1u);
    const auto received = bobReceived();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::count(received.begin(), received.end(), "from a killed process " + std::to_string(i)), 1);
}

}  // namespace
}  // namespace palora::test
