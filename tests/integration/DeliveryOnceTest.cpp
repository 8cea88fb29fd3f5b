// Every message reaches the sync delegate once per user, whatever brought it, and a process
// killed during a catch-up gets back at most the page its delegate held.

#include "ChildProcess.hpp"
#include "integration/SyncServiceTest.hpp"

#include <PaloraCore/ManualClock.hpp>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

// Shortens the reconnect waits and logs alice in. Its helpers read the delegate's deliveries and
// send to the "news" channel.
class DeliveryOnceTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        core().configuration.socketReconnectWait = 50ms;
        core().configuration.socketReconnectWaitMax = 200ms;
        logIn("alice");
    }
    // Every delivered message's "id", in order.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& message : delegate->messages()) out.push_back(message.value("id", ""));
        return out;
    }
    // An ID is added when its count reaches two, so a message seen three times is listed once.
    // Example: {1, 2, 1, 1} gives {1}.
    static std::vector<std::string> repeats(const std::vector<std::string>& ids) {
        std::map<std::string, int> counts;
        std::vector<std::string> out;
        for (const auto& id : ids)
            if (++counts[id] == 2) out.push_back(id);
        return out;
    }
    RestResult sendToChannel(const std::string& text, Json extra = Json::object()) {
        extra["text"] = text;
        RestResult sent;
        core().sendMessageToChannel(extra, "news", sent.completion());
        // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitFor([&] { return sent.done(); }));
        return sent;
    }
    void joinNews() {
        // The join is emitted over the socket and followed by a barrier on it before the test
        // sends to the channel.
        manager().emit("join_channel", {"news"});
        barrier(*manager().webSocket);
    }
};

// Each row brings messages the delegate already has by another path, or twice by the same one.
TEST_F(DeliveryOnceTest, EveryPathThatRepeatsAMessageDeliversItOnce) {
    struct Row {
        const char* name;
        std::function<void()> repeat;
    };
    // Rows append to expected as they run, and the history row reads expected.back(), so the order
    // of the rows matters.
    std::vector<std::string> expected;
    const std::vector<Row> rows = {
        {"a /sync page answered again with what it delivered before",
         [&] {
             // Only messages of type "i" are replayed, as a scripted /sync answer.
             Json replay = Json::array();
             for (const auto& message : delegate->messages())
                 if (message.value("type", "") == "i") replay.push_back(message);
             service().script(appKey, "/api/v3/sync",
                              Json::array({{{"json", {{"messages", replay}, {"sync_key", {{"m", 0}}}}}}}));
             // The keys are cleared so the next pull starts from the beginning; the event with a
             // high "m" makes a pull happen.
             manager().syncKeys.reset();  // the next pull starts over
             syncEvent({{"m", 999999}});
         }},
        {"an announcement repeated after a reconnection",
         [&] {
             const auto sid = manager().webSocket->sid();
             control("drop");
             ASSERT_TRUE(waitFor([&] {
                 return manager().webSocket->status() == SocketIOClientStatus::connected &&
                        manager().webSocket->sid() != sid && !manager().isMessagePullInFlight();
             }));
             // Announces the current "m" again, or 0 when no keys are held, after the
             // reconnection.
             syncEvent({{"m", manager().syncKeys.value_or(Json::object()).value("m", Json(0))}});
         }},
        {"a channel renewal reloading what was pulled",
         [&] {
             std::optional<bool> renewed;
             core().renewSessionForPublicChannel("news", true, [&](bool ok) { renewed = ok; });
             ASSERT_TRUE(waitFor([&] { return renewed.has_value(); }));
             EXPECT_TRUE(*renewed);
         }},
        {"history paging over delivered messages",
         [&] {
             std::optional<bool> paged;
             // Pages history from one past the last expected ID, so the page covers messages
             // already delivered. This relies on IDs being decimal numbers.
             core().fetchHistoryMessagesFromPublicChannel(
                 "news", std::to_string(std::stoll(expected.back()) + 1),
                 [&](OptionalError error, std::optional<std::string>) { paged = !error; });
             ASSERT_TRUE(waitFor([&] { return paged.has_value(); }));
             EXPECT_TRUE(*paged);
         }},
        {"an inline channel message pulled again",
         [&] {
             // With inline delivery on, the message arrives with the event itself. Afterwards the
             // channel key is set back to 0 and the channel is announced at that message, so a
             // pull fetches it again.
             service().post("/chat/settings", {{"app", appKey}, {"channelInline", true}});
             auto sent = sendToChannel("inline");
             expected.push_back(sent.value->value("id", ""));
             ASSERT_TRUE(waitFor([&] { return ids().back() == expected.back(); }));
             service().post("/chat/settings", {{"app", appKey}, {"channelInline", false}});
             manager().channelsSyncKeys = Json{{"news", 0}};  // the pull goes back over it
             syncEvent({{"c", {{"id", "news"}, {"m", std::stoll(expected.back())}}}});
         }},
        {"a message the service stored twice with one client message ID",
         [&] {
             // Both sends carry the same client message ID, and only the first ID is expected. The
             // wait lasts until the channel key reaches the second's key, so the pull that brought
             // the stored duplicate has happened.
             auto first = sendToChannel("doubled", {{"client_message_id", "c-1"}});
             auto second = sendToChannel("doubled", {{"client_message_id", "c-1"}});
             expected.push_back(first.value->value("id", ""));
             ASSERT_TRUE(waitFor([&] {
                 return manager().channelsSyncKeys &&
                        (*manager().channelsSyncKeys).value("news", Json(0)) == second.value->value("key", Json());
             }));
         }},
    };

    startSyncing();
    joinNews();
    // Dialog-less messages to alice and to the channel, each delivered once to begin with.
    const std::string bobToken = logIn("bob", false);
    for (int i = 0; i < 3; ++i) {
        // Bob's token posts direct messages to alice through the service's REST API.
        auto sent = requestAs(bobToken, "POST", "/users/alice/messages", Json{{"text", "direct " + std::to_string(i)}});
        expected.push_back(sent.value("id", ""));
    }
    for (int i = 0; i < 3; ++i) expected.push_back(sendToChannel("news " + std::to_string(i)).value->value("id", ""));
    // At least as many deliveries as expected IDs before the rows start.
    ASSERT_TRUE(waitFor([&] { return ids().size() >= expected.size(); }));

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = ids().size();
        row.repeat();
        // The events are drained and the pulls waited for, then 200 ms more, so a late repeat
        // shows up before the check.
        drainSyncEvents();
        ASSERT_TRUE(
            waitFor([&] { return !manager().isMessagePullInFlight() && !manager().isChannelPullInFlight("news"); }));
        MainQueue::shared().runFor(200ms);
        // The check covers all IDs so far, so a repeat caused by any earlier row also fails here.
        EXPECT_EQ(repeats(ids()), std::vector<std::string>{}) << "after " << before << " deliveries";
    }
    const auto all = ids();
    std::set<std::string> seen(all.begin(), all.end());
    // Every expected ID must have been delivered at least once.
    for (const auto& id : expected) EXPECT_TRUE(seen.count(id)) << id;
}

// A catch-up of a few thousand messages, killed at random moments and started again: every
// message arrives, and each start brings back at most the one page that was in the delegate's
// hands when the process died.
TEST_F(DeliveryOnceTest, AProcessKilledDuringACatchUpGetsBackAtMostOnePage) {
    constexpr int kMessages = 3000;
    constexpr int kKills = 24;
    // The most messages one start may deliver again; it also sets the span of the random kill
    // targets.
    constexpr std::size_t kPage = 30;
    auto seeded =
        service().post("/seed/messages", {{"app", appKey}, {"from", "bob"}, {"to", "carol"}, {"count", kMessages}});
    // The last seeded key is passed to each child so it can tell when it has caught up.
    const long long lastKey = seeded.value("lastKey", 0LL);
    ASSERT_GT(lastKey, 0);
    const auto work = core().configuration.dataDirectory.parent_path() / "catch-up";
    std::filesystem::create_directories(work);
    const auto log = work / "deliveries.log";

    // Every start shares the data directory and log, so persisted keys carry over; each log line
    // holds the run number and an ID.
    auto start = [&](int run) {
        return std::make_unique<examples::ChildProcess>(
            std::vector<std::string>{PALORA_CATCHUP_PEER, "--app", appKey, "--secret", appSecret, "--user", "carol",
                                     "--data", (work / "data").string(), "--log", log.string(), "--run",
                                     std::to_string(run), "--last", std::to_string(lastKey)});
    };
    auto lines = [&] {
        std::ifstream in(log);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    };

    // A fixed seed makes the kill points the same on every run of the test.
    std::mt19937 random(20261213);
    int run = 0;
    int killed = 0;
    bool done = false;
    for (; run < kKills && !done; ++run) {
        const auto before = lines();
        auto child = start(run);
        ASSERT_TRUE(child->started());
        // Killed once it has delivered a random number of further messages (up to two pages).
        const auto target = before + 1 + random() % (2 * kPage);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (lines() < target && std::chrono::steady_clock::now() < deadline) {
            // The 1 ms wait doubles as the polling interval for the log.
            if (child->waitFor(std::regex("CAUGHT UP"), 1ms)) {
                done = true;
                break;
            }
        }
        child.reset();  // SIGKILL, when still running
        // Counted on every pass, including the one where the child had already caught up.
        ++killed;
    }
    // One more start must finish the catch-up and exit with status 0.
    auto last = start(run);
    ASSERT_EQ(last->wait(60s), 0) << last->output();

    // Per start: the messages it delivered that an earlier start had delivered already.
    std::map<int, std::vector<std::string>> byRun;
    std::ifstream in(log);
    for (std::string r, id; in >> r >> id;) byRun[std::stoi(r)].push_back(id);
    std::set<std::string> delivered;
    // The map visits runs in ascending order, so delivered holds only earlier starts when a run is
    // checked.
    for (const auto& [r, list] : byRun) {
        std::size_t again = 0;
        // count is 0 or 1, so again counts this start's IDs that an earlier start had delivered.
        for (const auto& id : list) again += delivered.count(id);
        EXPECT_LE(again, kPage) << "start " << r;
        delivered.insert(list.begin(), list.end());
    }
    // Every seeded message appears in the log.
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kMessages));
    EXPECT_GE(killed, 20);
    // At least ten starts logged deliveries, so the kills landed during the catch-up.
    EXPECT_GE(byRun.size(), 10u) << "the kills came too late to interrupt the catch-up";
}

}  // namespace
}  // namespace palora::test
