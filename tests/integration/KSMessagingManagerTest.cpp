/*
 * Integration tests for KSMessagingManager and the KSSDKCore send calls, run against the local
 * sync service with alice logged in. Sends are checked for how the ID is escaped into the path and
 * how the message becomes the form body. Pulls are checked for the last-message ID they send, the
 * batches the delegate receives and the per-channel sync keys the manager keeps after each pull.
 * The last two tests drive announcements over the web socket under a ManualClock, so the periodic
 * loop can pull only when runFor moves time.
 */
#include "integration/SyncServiceTest.hpp"
#include "messaging/KSMessagingManager.hpp"

#include <PaloraCore/ManualClock.hpp>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

class KSMessagingManagerTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        logIn("alice");
    }
    static KSMessagingManager& messaging() { return KSMessagingManager::sharedInstance(); }

    /// Waits for a REST completion and returns what it received.
    std::pair<std::optional<Json>, OptionalError> await(RestResult& result) {
        EXPECT_TRUE(waitFor([&] { return result.done(); }));
        EXPECT_EQ(result.calls, 1);
        return {result.value, result.error};
    }
    // Runs one syncMessages call and returns the success flag it reported, failing the test unless
    // the callback came exactly once.
    std::optional<bool> pull(const std::string& channelID, std::optional<std::string> lastID = std::nullopt) {
        std::optional<bool> success;
        int calls = 0;
        messaging().syncMessages(channelID, lastID, [&](bool ok) {
            ++calls;
            success = ok;
        });
        EXPECT_TRUE(waitFor([&] { return success.has_value(); }));
        EXPECT_EQ(calls, 1);
        return success;
    }
    /// The requests to `path` (below /api/v3, as it reaches the service), with `method`.
    std::vector<Json> requestsTo(const std::string& path, const std::string& method) {
        std::vector<Json> out;
        // Filters every request the service recorded for the app, comparing the path with /api/v3
        // put in front.
        for (const auto& record : service().requests(appKey))
            if (record.value("path", "") == "/api/v3" + path && record.value("method", "") == method)
                out.push_back(record);
        return out;
    }
    // Returns a null Json when no request matches, so callers can test is_object before reading
    // fields.
    Json lastRequest(const std::string& path, const std::string& method = "GET") {
        auto records = requestsTo(path, method);
        return records.empty() ? Json() : records.back();
    }
};

struct SendCase {
    const char* name;
    // Member pointer to the KSSDKCore send method under test, so one test body covers users,
    // channels and dialogs.
    void (KSSDKCore::*send)(const Json&, const std::string&, RestCompletion);
    std::string id;
    std::string path;  // as it reaches the service
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

class KSMessagingManagerSendTest : public KSMessagingManagerTest, public testing::WithParamInterface<SendCase> {};

TEST_P(KSMessagingManagerSendTest, PostsTheMessageAsItIsToTheIDsOwnPath) {
    // Both users exist before the send; alice is logged in last and is the sender the answer
    // names.
    logIn("U1", false);
    logIn("alice");
    const Json message = R"({"text": "hi there", "kind": "t", "n": 3})"_json;
    RestResult result;
    (core().*GetParam().send)(message, GetParam().id, result.completion());
    auto [value, error] = await(result);
    const Json request = lastRequest(GetParam().path, "POST");
    ASSERT_TRUE(request.is_object()) << GetParam().path;
    // The form body has its keys in sorted order and spaces as %20, with the message's values
    // passed on as they were.
    EXPECT_EQ(request["body"], "kind=t&n=3&text=hi%20there");
    // Whatever the service answered reaches the completion: the stored message or an error.
    if (error) {
        EXPECT_FALSE(value);
    } else {
        ASSERT_TRUE(value);
        EXPECT_EQ((*value)["text"], "hi there");
        EXPECT_EQ((*value)["sender_id"], "alice");
    }
}

// Reserved characters in an ID are percent-encoded, slash, question mark and hash included, and a
// ".." ID has its dots encoded too, so no ID can change the shape of the path.
INSTANTIATE_TEST_SUITE_P(
    Sends, KSMessagingManagerSendTest,
    testing::Values(SendCase{"User", &KSSDKCore::sendMessageToUser, "U1", "/users/U1/messages"},
                    SendCase{"Channel", &KSSDKCore::sendMessageToChannel, "news", "/channels/news/messages"},
                    SendCase{"UserIdWithSlash", &KSSDKCore::sendMessageToUser, "a/b?c", "/users/a%2Fb%3Fc/messages"},
                    SendCase{"ChannelIdDotDot", &KSSDKCore::sendMessageToChannel, "..", "/channels/%2E%2E/messages"},
                    SendCase{"DialogIdWithHash", &KSSDKCore::sendMessageToDialog, "d#1", "/dialogs/d%231/messages"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KSMessagingManagerTest, ADialogSendIsCheckedForMembershipAndTheErrorComesAlone) {
    const std::string bob = logIn("bob", false);
    // bob makes a dialog with himself alone, so alice is not a member of it.
    const Json dialog = requestAs(bob, "POST", "/dialogs", {{"name", "bob only"}});
    RestResult refused;
    core().sendMessageToDialog({{"text", "not a member"}}, dialog["id"].get<std::string>(), refused.completion());
    auto [value, error] = await(refused);
    EXPECT_FALSE(value);
    ASSERT_TRUE(error);
    // The service's error code reaches the completion with no value beside it.
    EXPECT_EQ(error->code(), 20005);

    // A second dialog lists alice as a member, and the same kind of send is then accepted.
    const Json shared = requestAs(bob, "POST", "/dialogs", {{"name", "both"}, {"members", {"alice"}}});
    RestResult sent;
    core().sendMessageToDialog({{"text", "member"}}, shared["id"].get<std::string>(), sent.completion());
    auto [answer, noError] = await(sent);
    EXPECT_FALSE(noError);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["dialog_id"], shared["id"]);
}

TEST_F(KSMessagingManagerTest, AMessageThatIsNotADictionaryOrAnEmptyIDIsRefusedAndNothingIsSent) {
    RestResult notDictionary;
    RestResult emptyID;
    core().sendMessageToUser(Json::array({"text"}), "bob", notDictionary.completion());
    core().sendMessageToChannel({{"text", "x"}}, "", emptyID.completion());
    // Even a refused call completes later on the main queue, never inside the send itself.
    EXPECT_FALSE(notDictionary.done());  // never inside the call
    for (auto* result : {&notDictionary, &emptyID}) {
        auto [value, error] = await(*result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), rawValue(PLError::invalidParams));
    }
    // A later request has been answered, so any message wrongly sent would already be recorded.
    awaitALaterRequest();
    EXPECT_TRUE(requestsTo("/users/bob/messages", "POST").empty());
    EXPECT_TRUE(requestsTo("/channels//messages", "POST").empty());
}

TEST_F(KSMessagingManagerTest, AChannelPullAsksTheDelegateForTheLastIDOnlyWhenNoneIsGiven) {
    // With no delegate, the pull sends no last_message_id.
    core().syncDelegate.reset();
    ASSERT_EQ(pull("news"), true);
    EXPECT_EQ(lastRequest("/channels/news/messages")["query"], "");

    core().syncDelegate = delegate;
    delegate->lastIDs["news"] = "42";
    ASSERT_EQ(pull("news"), true);
    EXPECT_EQ(lastRequest("/channels/news/messages")["query"], "last_message_id=42");
    ASSERT_EQ(pull("news", "7"), true);
    EXPECT_EQ(lastRequest("/channels/news/messages")["query"], "last_message_id=7");
    // The delegate was asked only once: the first pull had no delegate, and the third gave its own
    // ID.
    EXPECT_EQ(delegate->asked, std::vector<std::string>{"news"});
}

TEST_F(KSMessagingManagerTest, AChannelPullDeliversThenRecordsTheKeyAndAFailedOneChangesNothing) {
    const std::string path = "/api/v3/channels/C/messages";
    // Five scripted answers, one for each pull below, in order.
    service().script(appKey, path, R"([
        {"json": {"messages": [{"text": "a"}, {"text": "b"}], "m": 9}},
        {"json": {"messages": [{"text": "c"}], "m": 10}},
        {"status": 500, "json": {"error": {"code": 10500, "reason": "down"}}},
        {"json": {}},
        {"json": {"messages": [{"text": "d"}]}}
    ])"_json);
    ASSERT_EQ(pull("C"), true);
    EXPECT_EQ(delegate->batches.size(), 1u);
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"a", "b"}));
    // The answer's m value becomes the channel's key once its messages reached the delegate.
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"C", 9}}));
    ASSERT_EQ(pull("C"), true);
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"C", 10}}));

    // The 500 answer reports failure and leaves the key and the batches as they were.
    ASSERT_EQ(pull("C"), false);
    ASSERT_EQ(pull("C"), true);  // an empty answer
    // Still two batches: the empty answer added none.
    EXPECT_EQ(delegate->batches.size(), 2u);
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"C", 10}}));
    ASSERT_EQ(pull("C"), true);  // messages without a key
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"C", 10}}));
}

// A channel's announcement is pulled at once, as a dialog's is: virtual time stands still, so
// the loop never turns. Announcements during the pull give exactly one more pull after it, and
// each message reaches the delegate once.
TEST_F(KSMessagingManagerTest, AChannelAnnouncementIsPulledAtOnceAndOnceMoreAfterAPullInFlight) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    startSyncing();
    manager().emit("join_channel", {"news"});
    barrier(*manager().webSocket);
    // The first pull is slow; the real answer follows the wait.
    service().script(appKey, "/api/v3/channels/news/messages", {{{"delayMs", 1500}}}, "GET");
    std::vector<std::string> posted;
    // Sends one message to news and waits for its answer, keeping its text in send order.
    auto post = [&](int i) {
        posted.push_back("news " + std::to_string(i));
        RestResult sent;
        core().sendMessageToChannel({{"text", posted.back()}}, "news", sent.completion());
        await(sent);
    };
    post(0);
    // The first message's pull is held by the 1500 ms delay, so the next two are sent while it is
    // in flight.
    ASSERT_TRUE(waitFor([&] { return manager().isChannelPullInFlight("news"); }));
    post(1);
    post(2);
    drainSyncEvents();
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 3 && !manager().isChannelPullInFlight("news"); }));
    EXPECT_EQ(delegate->texts(), posted);
    // Two GETs: the slow first pull and a single follow-up for both later messages.
    EXPECT_EQ(requestsTo("/channels/news/messages", "GET").size(), 2u);
    ASSERT_TRUE(manager().channelsPendingSyncKeys);
    // After the pulls, the stored key equals the pending key taken from the announcements.
    EXPECT_EQ(manager().channelsSyncKeys, Json({{"news", (*manager().channelsPendingSyncKeys)["news"]}}));

    // Up to date: a repeated announcement pulls nothing.
    syncEvent({{"c", {{"id", "news"}, {"m", (*manager().channelsPendingSyncKeys)["news"]}}}});
    drainSyncEvents();
    awaitALaterRequest();
    EXPECT_FALSE(manager().isChannelPullInFlight("news"));
    EXPECT_EQ(requestsTo("/channels/news/messages", "GET").size(), 2u);
}

// The loop is the safety net: a channel announced with a newer key than its own is pulled on
// the loop's next turn when the announcement's own pull failed.
TEST_F(KSMessagingManagerTest, TheLoopPullsAChannelWhoseAnnouncedPullFailed) {
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    startSyncing();
    manager().emit("join_channel", {"news"});
    barrier(*manager().webSocket);
    // Only the first pull is scripted, with a 503; later requests get the service's normal answer.
    service().script(appKey, "/api/v3/channels/news/messages", {{{"status", 503}, {"json", Json::object()}}}, "GET");
    RestResult sent;
    core().sendMessageToChannel({{"text", "later"}}, "news", sent.completion());
    await(sent);
    drainSyncEvents();
    ASSERT_TRUE(waitFor([&] {
        return requestsTo("/channels/news/messages", "GET").size() == 1u && !manager().isChannelPullInFlight("news");
    }));
    EXPECT_TRUE(delegate->texts().empty());
    // One second of virtual time lets the loop turn and pull the channel again.
    MainQueue::shared().runFor(1s);
    ASSERT_TRUE(waitFor([&] { return delegate->texts().size() == 1; }));
    EXPECT_EQ(delegate->texts(), std::vector<std::string>{"later"});
    EXPECT_EQ(requestsTo("/channels/news/messages", "GET").size(), 2u);
}

}  // namespace
}  // namespace palora::test
