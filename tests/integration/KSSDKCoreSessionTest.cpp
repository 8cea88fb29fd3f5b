/*
 * Integration tests for the login session kept by KSSDKCore, run against a service that records
 * requests and socket handshakes. Logging in stores the token, user id and name in UserDefaults.
 * It also starts the sync manager, whose socket handshake and /sync pulls carry that token and
 * whose keys are stored under per-user names such as "kSyncKeys_alice". Logging out clears those
 * entries, the socket and the dialog cache, but keeps the stored user name. Calls refused locally
 * complete before returning and send nothing. Parameterised cases show how each shape of login
 * answer and user information maps to stored state.
 */
#include "integration/SessionServiceTest.hpp"
#include "store/KSDialogsManager.hpp"

#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

namespace palora::test {
namespace {

using Status = SocketIOClientStatus;

/// The token header of the last socket handshake the service saw.
std::string lastHandshakeToken(const Json& handshakes) {
    // Gives an empty string when no handshake has happened yet, and also when the last one had no
    // token header.
    if (handshakes.empty()) return "";
    return handshakes.back()["headers"].value("token", "");
}

class KSSDKCoreSession : public SessionServiceTest {};

}  // namespace

TEST_F(KSSDKCoreSession, AWholeSessionThenAnotherUserInTheSameProcess) {
    initializeCore();
    const std::string aliceToken = logIn("alice", {{"user_name", "Alice"}});
    EXPECT_EQ(stored(KSSDKConstants::kPaloraAccessTokenKey), Json(aliceToken));
    EXPECT_EQ(core().currentUserID(), "alice");
    EXPECT_EQ(core().currentUserName(), "Alice");

    // The sync runs with the new token: socket, pull, keys under the user's entries.
    ASSERT_TRUE(socketConnected());
    // The socket is kept so that, after logout, its own status can be checked and the next user's
    // socket shown to be a different object.
    auto aliceSocket = sync().webSocket;
    EXPECT_EQ(lastHandshakeToken(handshakes()), aliceToken);
    ASSERT_TRUE(waitFor([] { return stored("kSyncKeys_alice").has_value(); }));
    EXPECT_EQ(requestsTo("/sync").back()["headers"]["token"], aliceToken);

    RestResult created;
    core().startRequest("POST", "/dialogs", Json{{"name", "Team"}, {"members", {"bob"}}}, created.completion());
    ASSERT_TRUE(waitFor([&] { return created.done(); }));
    ASSERT_FALSE(created.error);
    EXPECT_EQ(cachedDialogIDs().size(), 1u);

    RestResult updated;
    core().updateUserInfo("alice", {{"user_name", "Alicia"}, {"avatar", "a.png"}, {"real_name", "A"}},
                          updated.completion());
    ASSERT_TRUE(waitFor([&] { return updated.done(); }));
    ASSERT_FALSE(updated.error);
    EXPECT_EQ((*updated.value)["user_name"], "Alicia");
    EXPECT_EQ(core().currentUserName(), "Alicia");
    EXPECT_EQ(stored(KSSDKConstants::kPaloraUserAvatarKey), Json("a.png"));

    logOut();
    EXPECT_FALSE(stored("kSyncKeys_alice") || stored("kPendingSyncKey_alice"));
    EXPECT_FALSE(sync().webSocket);
    EXPECT_TRUE(waitForStatus(*aliceSocket, Status::disconnected));
    EXPECT_FALSE(stored(KSSDKConstants::kPaloraAccessTokenKey) || stored(KSSDKConstants::kPaloraUserIDKey));
    EXPECT_FALSE(core().paloraUserAccessToken() || core().currentUserID() || core().isLoggedIn());
    EXPECT_EQ(core().currentUserName(), "Alicia");  // the name stays stored
    EXPECT_FALSE(KSDialogsManager::lastDialogsFetchTime());
    EXPECT_TRUE(cachedDialogIDs().empty());

    const std::string bobToken = logIn("bob");
    EXPECT_NE(bobToken, aliceToken);
    EXPECT_EQ(core().currentUserID(), "bob");
    ASSERT_TRUE(socketConnected());
    EXPECT_NE(sync().webSocket, aliceSocket);
    EXPECT_EQ(lastHandshakeToken(handshakes()), bobToken);
    ASSERT_TRUE(waitFor([] { return stored("kSyncKeys_bob").has_value(); }));
    EXPECT_EQ(requestsTo("/sync").back()["headers"]["token"], bobToken);
}

TEST_F(KSSDKCoreSession, RefusalsCompleteBeforeReturningAndSendNothing) {
    struct Outcome {
        int calls = 0;
        OptionalError error;
    };
    Outcome logout;
    core().logout([&](OptionalError e) { ++logout.calls, logout.error = e; });
    Outcome push;
    core().registerDeviceForPush("player", "push-token", [&](OptionalError e) { ++push.calls, push.error = e; });
    // Each completion must already have run exactly once here, with no waiting, because these
    // refusals happen before any request is made.
    for (auto* outcome : {&logout, &push}) ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(logout.error->code(), 90009);
    EXPECT_EQ(logout.error->localizedDescription(), "Trying to logout while there isn't any user logged in");
    EXPECT_EQ(push.error->code(), 90003);
    EXPECT_EQ(push.error->localizedDescription(), "User not logged in, failed to register device for push.");

    logIn("alice");
    int loginCalls = 0;
    std::optional<Json> value;
    OptionalError error;
    core().loginWithUserInfo(Json{{"id", "bob"}},
                             [&](std::optional<Json> v, OptionalError e) { ++loginCalls, value = v, error = e; });
    ASSERT_EQ(loginCalls, 1);
    EXPECT_FALSE(value);
    EXPECT_EQ(error->code(), 90007);
    EXPECT_EQ(error->localizedDescription(), "Trying to login while there's already an user logged in");
    EXPECT_EQ(core().currentUserID(), "alice");

    // Waits long enough for any stray request to reach the service. Only the /login made by
    // logIn("alice") may be counted, and no push registration at all.
    awaitALaterRequest();
    EXPECT_EQ(requestsTo("/login").size(), 1u);
    EXPECT_TRUE(requestsTo("/push/register_device").empty());
}

struct LoginCase {
    const char* name;
    Json userInfo;
    // When this is null, the service's own login answer is used, which carries a token; the other
    // cases script an answer without one.
    Json answer;  // scripted answer of "/login", or null for the service's own
    std::optional<std::string> userID;
    std::optional<Json> storedName;
    bool loggedIn;
};

// Lets gtest print the case by its name in failure messages.
void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class KSSDKCoreLogin : public SessionServiceTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(KSSDKCoreLogin, StoresWhatTheAnswerAndTheUserInformationGive) {
    const auto& c = GetParam();
    // A name stored in advance shows whether each case removes, replaces or keeps it.
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserNameKey, "Earlier");
    if (!c.answer.is_null()) script("/login", Json::array({{{"status", 200}, {"json", c.answer}}}));
    RestResult login;
    core().loginWithUserInfo(c.userInfo, login.completion());
    ASSERT_TRUE(waitFor([&] { return login.done(); }));
    EXPECT_FALSE(login.error);
    ASSERT_TRUE(login.value);
    EXPECT_EQ(core().currentUserID(), c.userID);
    EXPECT_EQ(stored(KSSDKConstants::kPaloraUserNameKey), c.storedName);
    EXPECT_EQ(core().isLoggedIn(), c.loggedIn);
    // The sync starts only with a token to connect with.
    MainQueue::shared().runPending();
    EXPECT_EQ(sync().webSocket != nullptr, c.loggedIn);
}

// NumericID shows a number id stored as its text. With no user_name, the earlier name is removed.
// With no id, neither the id nor the new name "X" is stored, yet the scripted token still logs the
// user in. An answer with no token stores the id and removes the name, but leaves nobody logged in
// and starts no socket.
INSTANTIATE_TEST_SUITE_P(
    Cases, KSSDKCoreLogin,
    testing::Values(
        LoginCase{"NumericID", {{"id", 42}, {"user_name", "Forty"}}, nullptr, "42", Json("Forty"), true},
        LoginCase{"NoUserNameRemovesTheStoredName", {{"id", "u1"}}, nullptr, "u1", std::nullopt, true},
        LoginCase{
            "NoIDStoresNoIdentity", {{"user_name", "X"}}, {{"token", "t-1"}}, std::nullopt, Json("Earlier"), true},
        LoginCase{"NoTokenLeavesNobodyLoggedIn", {{"id", "u2"}}, {{"user", "u2"}}, "u2", std::nullopt, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(KSSDKCoreSession, AFailedLoginStoresNothingAndStartsNoSync) {
    script("/login", Json::array({{{"status", 500}, {"json", {{"error", {{"code", 10500}, {"reason", "down"}}}}}}}));
    RestResult login;
    core().loginWithUserInfo(Json{{"id", "alice"}, {"user_name", "Alice"}}, login.completion());
    ASSERT_TRUE(waitFor([&] { return login.done(); }));
    ASSERT_TRUE(login.error);
    // The service's own error code comes back to the caller unchanged.
    EXPECT_EQ(login.error->code(), 10500);
    EXPECT_FALSE(login.value);
    EXPECT_FALSE(stored(KSSDKConstants::kPaloraAccessTokenKey) || stored(KSSDKConstants::kPaloraUserIDKey) ||
                 stored(KSSDKConstants::kPaloraUserNameKey));
    MainQueue::shared().runPending();
    EXPECT_FALSE(sync().webSocket);
}

TEST_F(KSSDKCoreSession, ALoginWithoutACompletionStartsTheSyncToo) {
    core().loginWithUserInfo(Json{{"id", "alice"}});
    ASSERT_TRUE(socketConnected());
    // value_or("?") keeps a missing token from matching an empty handshake token.
    EXPECT_EQ(lastHandshakeToken(handshakes()), core().paloraUserAccessToken().value_or("?"));
}

TEST_F(KSSDKCoreSession, ProfileUpdatesChangeLocalStateOnlyForTheLoggedInUserAndAfterTheCompletion) {
    logIn("alice", {{"user_name", "Alice"}});
    std::string nameInCompletion;
    RestResult own;
    // The name is read inside the completion. The expected "Alice" shows that local state changes
    // only after the completion has returned.
    core().updateUserInfo("alice", {{"user_name", "Ally"}, {"avatar", 5}}, [&](std::optional<Json> v, OptionalError e) {
        nameInCompletion = core().currentUserName().value_or("");
        own.completion()(v, e);
    });
    ASSERT_TRUE(waitFor([&] { return own.done(); }));
    ASSERT_FALSE(own.error);
    EXPECT_EQ(nameInCompletion, "Alice");
    EXPECT_EQ(core().currentUserName(), "Ally");
    // The avatar given as the number 5 is sent but not stored locally.
    EXPECT_FALSE(stored(KSSDKConstants::kPaloraUserAvatarKey));  // not a text

    // The service refuses another user's profile; locally nothing changes either way.
    RestResult other;
    core().updateUserInfo("bob", {{"user_name", "Robert"}}, other.completion());
    ASSERT_TRUE(waitFor([&] { return other.done(); }));
    ASSERT_TRUE(other.error);
    EXPECT_EQ(other.error->code(), 10403);
    EXPECT_EQ(core().currentUserName(), "Ally");

    RestResult refused;
    // An empty user id fails locally with 90001. The counts below show only one request each for
    // alice and bob, so this call sent nothing.
    core().updateUserInfo("", {{"user_name", "X"}}, refused.completion());
    ASSERT_TRUE(waitFor([&] { return refused.done(); }));
    EXPECT_EQ(refused.error->code(), 90001);
    EXPECT_EQ(requestsTo("/users/alice").size(), 1u);
    EXPECT_EQ(requestsTo("/users/bob").size(), 1u);
}

}  // namespace palora::test
