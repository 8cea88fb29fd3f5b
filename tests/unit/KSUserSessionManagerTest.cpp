/*
 * Tests the shared session manager against the stored user defaults. A name or ID found in the
 * defaults is kept in memory until clearCachedFields, while a missing one is read again on each
 * call. Token assignment is checked in the file, by reading it through a fresh UserDefaults on the
 * same path, and through KSSDKCore's login state. Forked children act as later runs of the program
 * that start from nothing but that file.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "support/ForkedChild.hpp"

#include <gtest/gtest.h>

using namespace palora;
using palora::test::ForkedChild;

TEST(KSUserSessionManager, FoundValueIsServedFromMemoryMissingValueIsLookedUpAgain) {
    auto& session = KSUserSessionManager::sharedInstance();
    auto& defaults = UserDefaults::standard();

    // Nothing is stored under the name key yet, so this returns none; the miss must not be
    // remembered, or the next check would fail.
    EXPECT_FALSE(session.currentUserName());
    defaults.set(KSSDKConstants::kPaloraUserNameKey, "Ada");
    EXPECT_EQ(session.currentUserName(), "Ada");  // missing before: looked up again

    defaults.set(KSSDKConstants::kPaloraUserIDKey, "7");
    EXPECT_EQ(session.currentUserID(), "7");
    defaults.set(KSSDKConstants::kPaloraUserIDKey, "8");
    EXPECT_EQ(session.currentUserID(), "7");  // found once: served from memory
    session.clearCachedFields();
    EXPECT_EQ(session.currentUserID(), "8");

    // An integer under the key is not a text, so once the cache is cleared the ID reads as none.
    defaults.set(KSSDKConstants::kPaloraUserIDKey, 9);  // not a text: none
    session.clearCachedFields();
    EXPECT_FALSE(session.currentUserID());
}

TEST(KSUserSessionManager, TokenAssignmentPersistsAndNoneRemovesTheEntry) {
    auto& session = KSUserSessionManager::sharedInstance();
    session.setPaloraUserAccessToken("tok-1");
    // A second UserDefaults opened on the same path sees the token, so the setter writes it to the
    // file and not only to memory.
    EXPECT_EQ(UserDefaults(UserDefaults::standard().path()).string(KSSDKConstants::kPaloraAccessTokenKey), "tok-1");
    EXPECT_TRUE(KSSDKCore::sharedInstance().isLoggedIn());
    // nullopt removes the key outright, so object() below finds nothing rather than an empty text.
    session.setPaloraUserAccessToken(std::nullopt);
    EXPECT_FALSE(UserDefaults(UserDefaults::standard().path()).object(KSSDKConstants::kPaloraAccessTokenKey));
    EXPECT_FALSE(KSSDKCore::sharedInstance().isLoggedIn());
}

TEST(KSUserSessionManager, TokenFromAnEarlierRunLogsInAtOnceAndAnEmptyOneDoesNot) {
    // This process reads no session before the children are done: each child starts as a new
    // run of the program would, with nothing but the file.
    for (const char* token : {"persisted", ""}) {
        SCOPED_TRACE(token);
        const auto earlier = ForkedChild::run([&] {
            // Runs in its own process; the token is written there, and that process then exits.
            KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(std::string(token));
            return std::string();
        });
        ASSERT_TRUE(earlier.exitedCleanly());
        const auto next = ForkedChild::run([] {
            auto& core = KSSDKCore::sharedInstance();
            return std::string(core.isLoggedIn() ? "logged in" : "logged out") + " with \"" +
                   core.paloraUserAccessToken().value_or("<none>") + "\"";
        });
        ASSERT_TRUE(next.exitedCleanly());
        // A non-empty token from the earlier run logs in at once; the empty text is still read
        // back as stored, but counts as logged out.
        EXPECT_EQ(next.output, std::string(*token ? "logged in" : "logged out") + " with \"" + token + "\"");
    }
    // This process first reads the session here, from the file, which the last child left holding
    // the empty text.
    EXPECT_EQ(KSSDKCore::sharedInstance().paloraUserAccessToken(), "");
    EXPECT_FALSE(KSSDKCore::sharedInstance().isLoggedIn());
}

TEST(KSUserSessionManager, NameAndAvatarUpdatesAreStored) {
    auto& session = KSUserSessionManager::sharedInstance();
    session.updateUserName("Grace");
    session.updateUserAvatar("https://img/1.png");
    UserDefaults fresh(UserDefaults::standard().path());
    EXPECT_EQ(fresh.string(KSSDKConstants::kPaloraUserNameKey), "Grace");
    EXPECT_EQ(fresh.string(KSSDKConstants::kPaloraUserAvatarKey), "https://img/1.png");
    // KSSDKCore reports the name the session manager just stored.
    EXPECT_EQ(KSSDKCore::sharedInstance().currentUserName(), "Grace");
}
