// A request in flight when its user logs out, then another user logs in: nothing of the first
// user reaches the second user's cache, keys, delegate or receipts.

#include "integration/SessionServiceTest.hpp"
#include "store/KSDialogsManager.hpp"

namespace palora::test {
namespace {

using namespace std::chrono_literals;

// Holds the next answer of a path for a while, then lets the service answer.
Json delayed(int milliseconds = 1500) { return Json::array({{{"delayMs", milliseconds}}}); }

class LogoutHandover : public SessionServiceTest {
protected:
    /// Waits until the service has received `count` requests on `path`.
    bool received(const std::string& path, std::size_t count) {
        return waitFor([&] { return requestsTo(path).size() >= count; });
    }
};

}  // namespace

TEST_F(LogoutHandover, ADialogListInFlightIsNotCachedAndItsFetchTimeNotSet) {
    initializeCore();
    logIn("alice");
    RestResult created;
    core().startRequest("POST", "/dialogs", Json{{"name", "Alice's"}, {"members", {"carol"}}}, created.completion());
    ASSERT_TRUE(waitFor([&] { return created.done(); }));

    script("/dialogs", delayed(), "GET");
    RestResult list;
    core().startRequest("GET", "/dialogs", std::nullopt, list.completion());
    ASSERT_TRUE(received("/dialogs", 2));  // the POST, then the GET
    logOut();
    logIn("bob");

    ASSERT_TRUE(waitFor([&] { return list.done(); }));
    EXPECT_FALSE(list.value);
    ASSERT_TRUE(list.error);
    EXPECT_EQ(list.error->code(), 90003);
    EXPECT_TRUE(cachedDialogIDs().empty());
    EXPECT_FALSE(KSDialogsManager::lastDialogsFetchTime());

    // Bob's list is fetched from the service at once, not 7200 seconds later.
    RestResult bobs;
    core().startRequest("GET", "/dialogs", std::nullopt, bobs.completion());
    ASSERT_TRUE(waitFor([&] { return bobs.done(); }));
    EXPECT_FALSE(bobs.error);
    EXPECT_EQ(bobs.value, Json::array());
    const auto gets = requestsTo("/dialogs");
    EXPECT_EQ(gets.back()["method"], "GET");
    EXPECT_EQ(gets.back()["headers"]["token"], *core().paloraUserAccessToken());
}

TEST_F(LogoutHandover, ASyncPullInFlightDeliversNothingAndStoresNoKeys) {
    initializeCore();
    logIn("alice");
    ASSERT_TRUE(socketConnected());
    ASSERT_TRUE(waitFor([] { return stored("kSyncKeys_alice").has_value() && !sync().isMessagePullInFlight(); }));

    // Alice's next pull is held, and answers with her message and a key far ahead.
    script(
        "/sync",
        Json::array({{{"delayMs", 1500},
                      {"status", 200},
                      {"json", {{"messages", {{{"id", "a1"}, {"text", "for alice"}}}}, {"sync_key", {{"m", 99}}}}}}}));
    const auto before = requestsTo("/sync").size();
    control("sync", {{"payload", {{"m", 5}}}});
    ASSERT_TRUE(received("/sync", before + 1));
    ASSERT_TRUE(sync().isMessagePullInFlight());
    logOut();
    logIn("bob");
    ASSERT_TRUE(socketConnected());

    // Bob's own pull follows the held one and starts from nothing.
    ASSERT_TRUE(waitFor([] { return stored("kSyncKeys_bob").has_value() && !sync().isMessagePullInFlight(); }));
    EXPECT_TRUE(delegate->messages().empty());
    EXPECT_NE(stored("kSyncKeys_bob"), Json({{"m", 99}}));
    EXPECT_NE(sync().syncKeys, Json({{"m", 99}}));
    EXPECT_FALSE(stored("kSyncKeys_alice") || stored("kPendingSyncKey_alice"));
    const auto pulls = requestsTo("/sync");
    EXPECT_EQ(pulls.back()["headers"]["token"], *core().paloraUserAccessToken());
    EXPECT_EQ(pulls.back()["body"].dump().find("99"), std::string::npos);
}

TEST_F(LogoutHandover, AReceiptPostInFlightLeavesTheNextUsersReceipts) {
    initializeCore();
    logIn("alice");
    core().postMessageReceipt("m1", "d1", "carol", "read");
    script("/messages/receipts", delayed());
    core().postReceipts();
    ASSERT_TRUE(core().isPostingReceipts());
    ASSERT_TRUE(received("/messages/receipts", 1));
    core().postMessageReceipt("m9", "d1", "carol", "received");  // queued behind the post, dropped at logout
    logOut();
    EXPECT_TRUE(core().receiveReceipts.empty() && core().readReceipts.empty());

    logIn("bob");
    core().postMessageReceipt("m1", "d1", "carol", "read");  // the same receipt as alice's, now bob's
    core().postMessageReceipt("m2", "d1", "carol", "read");
    ASSERT_TRUE(waitFor([] { return !core().isPostingReceipts(); }));
    EXPECT_EQ(core().readReceipts.size(), 2u);

    core().postReceipts();
    ASSERT_TRUE(waitFor([] { return !core().isPostingReceipts(); }));
    EXPECT_TRUE(core().readReceipts.empty());
    const auto posts = requestsTo("/messages/receipts");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(Json::parse(posts[1]["body"].get<std::string>()), Json::parse(R"([
        {"dialog_id": "d1", "id": "m1", "sender_id": "carol", "status": "read"},
        {"dialog_id": "d1", "id": "m2", "sender_id": "carol", "status": "read"}])"));
    const Json kept = service().get("/receipts?app=" + appKey);
    ASSERT_EQ(kept["m1"].size(), 2u);
    EXPECT_EQ(kept["m1"][0]["user_id"], "alice");
    EXPECT_EQ(kept["m1"][1]["user_id"], "bob");
    EXPECT_FALSE(kept.contains("m9"));
}

TEST_F(LogoutHandover, APushRegistrationInFlightDoesNotCountForTheNextUser) {
    logIn("alice");
    script("/push/register_device", delayed());
    int calls = 0;
    core().registerDeviceForPush("p1", "t1", [&](OptionalError error) {
        EXPECT_FALSE(error);
        ++calls;
    });
    ASSERT_TRUE(received("/push/register_device", 1));
    logOut();
    logIn("bob");
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    EXPECT_FALSE(core().registeredPush);
    EXPECT_TRUE(core().pushTokenRegistering.empty());

    core().registerDeviceForPush("p1", "t1");
    ASSERT_TRUE(received("/push/register_device", 2));
    ASSERT_TRUE(waitFor([] { return core().registeredPush; }));
    EXPECT_EQ(service().get("/push/devices?app=" + appKey)["bob"][0]["token"], "t1");
}

}  // namespace palora::test
