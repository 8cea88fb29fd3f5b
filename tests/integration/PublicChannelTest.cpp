/*
 * Tests how the facade handles public channels against the local service, on virtual time.
 * Renewing reloads a channel only when its last reload is more than 120 s old or when forced, and
 * every renew emits join_channel on the sync socket. Joining and leaving each send both a socket
 * event and a REST request. Paging back through history leaves the channel's reload record and
 * sync keys untouched. The fixture logs alice in and waits for her socket and first sync before
 * each test, then clears delivered batches. Its helpers post messages, renew a channel, count GET
 * pulls, and read the server's record of socket emissions.
 */
#include "integration/SessionServiceTest.hpp"

namespace palora::test {
namespace {

using namespace std::chrono_literals;

// Each test starts logged in as alice, with an open socket and nothing yet delivered to the
// delegate.
class PublicChannels : public ManualClockSessionTest {
protected:
    void SetUp() override {
        ManualClockSessionTest::SetUp();
        logIn("alice");
        ASSERT_TRUE(socketConnected());
        // The first sync pulls deliver their (empty) pages; what follows is the channels' own.
        ASSERT_TRUE(waitFor([] { return stored("kSyncKeys_alice").has_value() && !sync().isMessagePullInFlight(); }));
        // Without this the setup's empty pages would stay in `batches`. The history test would
        // then see more than its three expected pages, and `texts()` would mix in earlier
        // deliveries.
        delegate->batches.clear();
    }

    /// Sends messages with these texts to the channel; returns their IDs.
    std::vector<std::string> post(const std::string& channelID, const std::vector<std::string>& texts) {
        std::vector<std::string> ids;
        for (const auto& text : texts) {
            RestResult sent;
            // Each text is sent as its own message and waited for before the next, so the service
            // stores them in the order given.
            core().sendMessageToChannel({{"text", text}}, channelID, sent.completion());
            EXPECT_TRUE(waitFor([&] { return sent.done(); }));
            // A failed send adds no ID, so the result can be shorter than `texts`. The history
            // test asserts five IDs before using them for this reason.
            if (sent.value) ids.push_back(sent.value->value("id", ""));
        }
        return ids;
    }

    /// Renews the channel and returns what the completion received.
    bool renew(const std::string& channelID, bool force = false) {
        std::optional<bool> result;
        // The completion runs later on the main queue, so `result` stays empty until `waitFor`
        // pumps it.
        core().renewSessionForPublicChannel(channelID, force, [&](bool success) { result = success; });
        EXPECT_FALSE(result);  // never inside the call
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        // A completion that never arrives counts as a failed renew here; the expectation above has
        // already recorded the timeout.
        return result.value_or(false);
    }

    /// The channel pulls the service received (sends go to the same path, as POSTs).
    std::size_t pulls(const std::string& channelID) {
        std::size_t count = 0;
        // Each GET adds 1 (the comparison is true) and each POST adds 0.
        for (const auto& request : requestsTo("/channels/" + channelID + "/messages"))
            count += request["method"] == "GET";
        return count;
    }

    /// The arguments of every emission of `event` the server received.
    std::vector<Json> argsReceived(const std::string& event) {
        // The barrier goes through the manager's socket and waits for its answer, so emissions
        // made before this call are in the service's record when it is read.
        barrier(*sync().webSocket);
        std::vector<Json> out;
        for (const auto& record : emitted(event)) out.push_back(record["args"]);
        return out;
    }
};

}  // namespace

TEST_F(PublicChannels, RenewReloadsOnlyWhenTheLastReloadIsOlderThan120SecondsOrWhenForced) {
    post("news", {"a", "b"});
    // With no last ID from the application, the first reload must deliver both posted messages.
    delegate->lastID = std::nullopt;

    EXPECT_TRUE(renew("news"));  // never reloaded
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"a", "b"}));
    // The record holds the wall time of the last successful reload, and the 120-second rule is
    // measured from it.
    EXPECT_EQ(core().channelSyncRecord.at("news"), clock->wallNow());
    EXPECT_EQ(pulls("news"), 1u);
    EXPECT_TRUE(sync().channelsSyncKeys && sync().channelsSyncKeys->contains("news"));

    MainQueue::shared().runFor(60s);
    EXPECT_TRUE(renew("news"));  // recent: nothing reloaded
    MainQueue::shared().runFor(60s);
    // The reload was 120 s ago (60 s + 60 s), yet there is still no pull. A reload needs strictly
    // more than 120 s.
    EXPECT_TRUE(renew("news"));  // exactly 120 s: still recent
    EXPECT_EQ(pulls("news"), 1u);

    // (Posting now would bring the channel's own announcement: a member hears of new messages.)
    delegate->lastID = delegate->messages().back().value("id", "");
    // One more second makes 121 s since the reload, which is past the limit.
    MainQueue::shared().runFor(1s);
    EXPECT_TRUE(renew("news"));  // 121 s: reloaded after the last message the application holds
    EXPECT_EQ(pulls("news"), 2u);
    // The reload asks only for messages after the ID the delegate reports as the last one held.
    EXPECT_EQ(requestsTo("/channels/news/messages").back()["query"], "last_message_id=" + *delegate->lastID);
    // Nothing was posted after "b", so the reload delivers no new text.
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"a", "b"}));

    // The reload ran moments ago, but `force` skips the age check and pulls anyway.
    EXPECT_TRUE(renew("news", true));  // forced, a moment after the last reload
    EXPECT_EQ(pulls("news"), 3u);
    // There were five renew calls, and each emitted join_channel with [["news"]], including the
    // three that pulled nothing.
    EXPECT_EQ(argsReceived("join_channel"), std::vector<Json>(5, Json::parse(R"([["news"]])")));
}

TEST_F(PublicChannels, AFailedReloadReportsFalseAndKeepsTheRecord) {
    EXPECT_TRUE(renew("news"));
    const auto reloaded = core().channelSyncRecord.at("news");
    MainQueue::shared().runFor(121s);
    // The 500 answer is scripted for GET only, so it hits the next pull and not a send, which uses
    // POST on the same path.
    script("/channels/news/messages",
           Json::array({{{"status", 500}, {"json", {{"error", {{"code", 10500}, {"reason", "down"}}}}}}}), "GET");
    EXPECT_FALSE(renew("news"));
    // Because the record keeps the time of the last good reload, the channel stays stale and the
    // next renew tries again.
    EXPECT_EQ(core().channelSyncRecord.at("news"), reloaded);
    EXPECT_TRUE(renew("news"));  // still stale: reloaded again
    // Three pulls: the first reload, the failed one, and the retry.
    EXPECT_EQ(pulls("news"), 3u);
    EXPECT_EQ(core().channelSyncRecord.at("news"), clock->wallNow());
}

TEST_F(PublicChannels, JoinAndLeaveSendTheSocketEventAndTheRequest) {
    // A slash, a space and a question mark must each be percent-encoded in the request path, as
    // the checks below show.
    const std::string channel = "a/b ?";
    std::vector<OptionalError> results;
    core().joinChannel(channel, [&](OptionalError error) { results.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return results.size() == 1; }));
    // The service's membership list proves the join request reached it for this exact channel
    // name.
    EXPECT_EQ(service().get("/chat/channels?app=" + appKey)[channel], Json::array({"alice"}));
    core().leaveChannel(channel, [&](OptionalError error) { results.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return results.size() == 2; }));
    EXPECT_EQ(service().get("/chat/channels?app=" + appKey)[channel], Json::array());
    EXPECT_FALSE(results[0] || results[1]);

    const auto sent = service().requests(appKey);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2]["path"], "/api/v3/channels/a%2Fb%20%3F/join");
    EXPECT_EQ(sent[sent.size() - 1]["path"], "/api/v3/channels/a%2Fb%20%3F/leave");
    // join_channel carries the bare name inside nested arrays.
    EXPECT_EQ(argsReceived("join_channel"), std::vector<Json>{Json::array({Json::array({channel})})});
    // leave_channel wraps the name in an object under "id" instead, so the two events differ in
    // shape.
    EXPECT_EQ(argsReceived("leave_channel"), std::vector<Json>{Json::parse(R"([[{"id": "a/b ?"}]])")});

    core().joinChannel("", [&](OptionalError error) { results.push_back(error); });
    ASSERT_TRUE(waitFor([&] { return results.size() == 3; }));
    // An empty channel name is reported through the completion with code 90001.
    EXPECT_EQ(results[2]->code(), 90001);
}

TEST_F(PublicChannels, HistoryPagesBackToTheBeginningWithoutMovingTheChannel) {
    // With two messages per page, five messages take three requests to page back to the start.
    service().post("/chat/settings", {{"app", appKey}, {"syncPageSize", 2}});
    const auto ids = post("news", {"a", "b", "c", "d", "e"});
    ASSERT_EQ(ids.size(), 5u);

    // Paging starts at the newest message, e; each answer gives the ID to continue from.
    std::vector<std::optional<std::string>> from{ids.back()};
    for (;;) {
        std::optional<std::optional<std::string>> next;
        // Traced: from e the page is c, d and the next ID is c's; from c it is a, b and the next
        // is a's; from a the page is empty and the next ID is null.
        core().fetchHistoryMessagesFromPublicChannel("news", *from.back(),
                                                     [&](OptionalError error, std::optional<std::string> id) {
                                                         EXPECT_FALSE(error);
                                                         next = id;
                                                     });
        ASSERT_TRUE(waitFor([&] { return next.has_value(); }));
        from.push_back(*next);
        // The size cap stops the loop if the chain never reaches null.
        if (!*next || from.size() > 6) break;
    }
    EXPECT_EQ(from, (std::vector<std::optional<std::string>>{ids[4], ids[2], ids[0], std::nullopt}));
    std::vector<std::vector<std::string>> pages;
    for (const auto& batch : delegate->batches) {
        pages.emplace_back();
        for (const auto& message : batch) pages.back().push_back(message.value("text", ""));
    }
    EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"c", "d"}, {"a", "b"}, {}}));
    // History fetches neither set a reload time nor create sync keys for the channel.
    EXPECT_TRUE(core().channelSyncRecord.empty());
    EXPECT_FALSE(sync().channelsSyncKeys);

    // The first scripted answer gives 17 under "m" and must come back as the string "17". The
    // second is a 404 whose service error code must pass through with no next ID.
    script("/channels/news/messages/history",
           Json::array({{{"status", 200}, {"json", {{"m", 17}}}},
                        {{"status", 404}, {"json", {{"error", {{"code", 10404}, {"reason", "gone"}}}}}}}));
    std::vector<std::pair<OptionalError, std::optional<std::string>>> results;
    for (std::size_t i = 1; i <= 2; ++i) {
        core().fetchHistoryMessagesFromPublicChannel(
            "news", "1", [&](OptionalError error, std::optional<std::string> id) { results.emplace_back(error, id); });
        ASSERT_TRUE(waitFor([&] { return results.size() == i; }));
    }
    EXPECT_EQ(results[0].second, "17");
    EXPECT_EQ(results[1].first->code(), 10404);
    EXPECT_FALSE(results[1].second);
}

}  // namespace palora::test
