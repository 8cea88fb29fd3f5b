/*
 * Tests push registration through the facade. A player/token pair is sent to /push/register_device
 * once per session, sent again when the token changes, and sent again after a new login. A failed
 * registration is reported and leaves no trace, so the same pair is sent again next time.
 * `registeredPush` and `pushTokenRegistering` are the state the checks read after each step.
 */
#include "integration/SessionServiceTest.hpp"

namespace palora::test {
namespace {

class PushRegistration : public SessionServiceTest {
protected:
    /// Registers and waits; returns the error the completion received.
    OptionalError registerDevice(const std::string& player, const std::string& token) {
        std::optional<OptionalError> result;
        // `result` is set only when the completion runs, so `waitFor` tells a missing completion
        // apart from one carrying no error.
        core().registerDeviceForPush(player, token, [&](OptionalError error) { result = std::move(error); });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        // On timeout this returns an empty error; the `waitFor` expectation above has already
        // failed in that case.
        return result.value_or(OptionalError());
    }
    std::size_t registrations() { return requestsTo("/push/register_device").size(); }
};

}  // namespace

TEST_F(PushRegistration, APairIsSentOnceASessionANewTokenAgainAndAfterALoginAgain) {
    logIn("alice");
    EXPECT_FALSE(registerDevice("p1", "t1"));
    EXPECT_TRUE(core().registeredPush);
    // The map holds the last pair sent this session, keyed by player.
    EXPECT_EQ(core().pushTokenRegistering, (std::map<std::string, std::string>{{"p1", "t1"}}));
    const Json sent = requestsTo("/push/register_device").at(0);
    // The pair goes out form-encoded, with the platform named first.
    EXPECT_EQ(sent["body"], "platform=ios&player_id=p1&token=t1");

    bool atOnce = false;
    // A pair already sent this session is answered at once, inside the call, with no error and no
    // request.
    core().registerDeviceForPush("p1", "t1", [&](OptionalError error) { atOnce = !error; });
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(registrations(), 1u);

    // A new token for the same player is sent and replaces the old entry in the map.
    EXPECT_FALSE(registerDevice("p1", "t2"));
    EXPECT_EQ(core().pushTokenRegistering, (std::map<std::string, std::string>{{"p1", "t2"}}));
    EXPECT_EQ(registrations(), 2u);

    // Logging out clears both the flag and the map, so the next session sends the pair again.
    logOut();
    EXPECT_FALSE(core().registeredPush);
    EXPECT_TRUE(core().pushTokenRegistering.empty());
    logIn("alice");
    EXPECT_FALSE(registerDevice("p1", "t2"));
    EXPECT_EQ(registrations(), 3u);
    const Json device = service().get("/push/devices?app=" + appKey)["alice"].at(0);
    EXPECT_EQ(device["token"], "t2");
    // The service holds one device for alice with the latest token, registered three times.
    EXPECT_EQ(device["registrations"], 3);
}

TEST_F(PushRegistration, AFailureIsReportedAndChangesNothing) {
    logIn("alice");
    script("/push/register_device",
           Json::array({{{"status", 503}, {"json", {{"error", {{"code", 10503}, {"reason", "busy"}}}}}}}));
    auto error = registerDevice("p1", "t1");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 10503);
    // On failure neither the flag nor the map changes.
    EXPECT_FALSE(core().registeredPush);
    EXPECT_TRUE(core().pushTokenRegistering.empty());
    EXPECT_FALSE(registerDevice("p1", "t1"));  // not remembered: sent again
    EXPECT_EQ(registrations(), 2u);
}

}  // namespace palora::test
