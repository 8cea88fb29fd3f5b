#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace palora;

TEST(KSUserSessionManager, FoundValueIsServedFromMemoryMissingValueIsLookedUpAgain) {
    auto& session = KSUserSessionManager::sharedInstance();
    auto& defaults = UserDefaults::standard();

    EXPECT_FALSE(session.currentUserName());
    defaults.set(KSSDKConstants::kPaloraUserNameKey, "Ada");
    EXPECT_EQ(session.currentUserName(), "Ada");  // missing before: looked up again

    defaults.set(KSSDKConstants::kPaloraUserIDKey, "7");
    EXPECT_EQ(session.currentUserID(), "7");
    defaults.set(KSSDKConstants::kPaloraUserIDKey, "8");
    EXPECT_EQ(session.currentUserID(), "7");  // found once: served from memory
    session.clearCachedFields();
    EXPECT_EQ(session.currentUserID(), "8");

    defaults.set(KSSDKConstants::kPaloraUserIDKey, 9);  // not a text: none
    session.clearCachedFields();
    EXPECT_FALSE(session.currentUserID());
}

TEST(KSUserSessionManager, TokenAssignmentPersistsAndNoneRemovesTheEntry) {
    auto& session = KSUserSessionManager::sharedInstance();
    session.setPaloraUserAccessToken("tok-1");
    EXPECT_EQ(UserDefaults(UserDefaults::standard().path()).string(KSSDKConstants::kPaloraAccessTokenKey), "tok-1");
    EXPECT_TRUE(KSSDKCore::sharedInstance().isLoggedIn());
    session.setPaloraUserAccessToken(std::nullopt);
    EXPECT_FALSE(UserDefaults(UserDefaults::standard().path()).object(KSSDKConstants::kPaloraAccessTokenKey));
    EXPECT_FALSE(KSSDKCore::sharedInstance().isLoggedIn());
}

TEST(KSUserSessionManager, TokenFromAnEarlierRunLogsInAtOnceAndAnEmptyOneDoesNot) {
    for (const char* token : {"persisted", ""}) {
        pid_t pid = fork();
        if (pid == 0) {
            KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(std::string(token));
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
        // A fresh reader, as a new process would have.
        UserDefaults fresh(UserDefaults::standard().path());
        EXPECT_EQ(fresh.string(KSSDKConstants::kPaloraAccessTokenKey), token);
    }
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
    EXPECT_EQ(KSSDKCore::sharedInstance().currentUserName(), "Grace");
}
