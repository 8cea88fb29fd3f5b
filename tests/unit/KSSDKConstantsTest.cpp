#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <gtest/gtest.h>

using namespace palora;

TEST(KSSDKConstants, FixedTexts) {
    EXPECT_EQ(KSSDKConstants::kUserEmail, "Email");
    EXPECT_EQ(KSSDKConstants::kUserName, "user_name");
    EXPECT_EQ(KSSDKConstants::kCustomData, "custom_data");
    EXPECT_EQ(KSSDKConstants::kPaloraPushCategory, "plpm");
    EXPECT_EQ(KSSDKConstants::kPaloraDeviceIDKey, "kPaloraDeviceIDKey");
    EXPECT_EQ(KSSDKConstants::kMessageTypeGroup, "g");
    EXPECT_EQ(KSSDKConstants::kNotificationDuplicatedSession, "kNotificationDuplicatedSession");
}

TEST(KSSDKConstants, ComputedKeysFollowTheCurrentUser) {
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "");
    EXPECT_EQ(KSSDKConstants::kPendingSyncKey(), "");

    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "");
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "kSyncKeys_");

    KSUserSessionManager::sharedInstance().clearCachedFields();
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "42");
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "kSyncKeys_42");
    EXPECT_EQ(KSSDKConstants::kPendingSyncKey(), "kPendingSyncKey_42");
    EXPECT_EQ(KSSDKConstants::kUserID, "id");
}
