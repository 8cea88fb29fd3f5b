/*
 * Pins the exact text of every fixed key in KSSDKConstants. It also checks that kSyncKeys() and
 * kPendingSyncKey() add the current user's ID from UserDefaults as a suffix and give an empty text
 * when no ID is stored.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace palora;

// Persisted keys name what earlier runs stored: a changed text would lose every session.
TEST(KSSDKConstants, EveryFixedConstantHasItsExactText) {
    // The pairs hold references to the constants themselves, so each one is compared exactly as
    // the library defines it.
    const std::vector<std::pair<const std::string&, const char*>> constants = {
        {KSSDKConstants::kUserName, "user_name"},
        {KSSDKConstants::kUserAvatar, "avatar"},
        {KSSDKConstants::kUserID, "id"},
        {KSSDKConstants::kUserEmail, "Email"},
        {KSSDKConstants::kUserRealName, "real_name"},
        {KSSDKConstants::kCustomData, "custom_data"},
        {KSSDKConstants::kPaloraPushCategory, "plpm"},
        {KSSDKConstants::kPaloraAccessTokenKey, "kPaloraAccessTokenKey"},
        {KSSDKConstants::kPaloraUserIDKey, "kPaloraUserIDKey"},
        {KSSDKConstants::kPaloraUserNameKey, "kPaloraUserNameKey"},
        {KSSDKConstants::kPaloraUserAvatarKey, "kPaloraUserAvatarKey"},
        {KSSDKConstants::kPaloraDeviceIDKey, "kPaloraDeviceIDKey"},
        {KSSDKConstants::kMessageTypeGroup, "g"},
        {KSSDKConstants::kMessageTypeIndividual, "i"},
        {KSSDKConstants::kMessageTypeChannel, "c"},
        {KSSDKConstants::kMessageTypeSystem, "s"},
        {KSSDKConstants::kNotificationDuplicatedSession, "kNotificationDuplicatedSession"},
    };
    for (const auto& [constant, text] : constants) EXPECT_EQ(constant, text);
}

TEST(KSSDKConstants, ComputedKeysFollowTheCurrentUser) {
    // With no user ID stored, both computed keys are empty.
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "");
    EXPECT_EQ(KSSDKConstants::kPendingSyncKey(), "");

    // An ID that is stored but empty still gives the prefix with a trailing underscore, unlike no
    // ID at all.
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "");
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "kSyncKeys_");

    // Cached session fields are cleared so that "42" is read instead of the earlier value. The
    // computed keys then become "kSyncKeys_42" and "kPendingSyncKey_42".
    KSUserSessionManager::sharedInstance().clearCachedFields();
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "42");
    EXPECT_EQ(KSSDKConstants::kSyncKeys(), "kSyncKeys_42");
    EXPECT_EQ(KSSDKConstants::kPendingSyncKey(), "kPendingSyncKey_42");
    // The fixed kUserID is not affected by the current user.
    EXPECT_EQ(KSSDKConstants::kUserID, "id");
}
