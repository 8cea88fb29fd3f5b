/*
 * Checks that a remote notification forgets the current user's pending sync key only when it is
 * the service's own push. That is the case when "aps" is an object whose "category" is exactly
 * "plpm". The same payload is delivered both directly and inside launch options. The check covers
 * the key held by KSSyncManager and the one stored in UserDefaults, while other users' entries
 * must stay.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "sync/KSSyncManager.hpp"

#include <gtest/gtest.h>

using namespace palora;

namespace {

struct PayloadCase {
    const char* name;
    Json payload;
    bool servicePush;
};

class PushPayload : public testing::TestWithParam<PayloadCase> {
protected:
    // Stores u1 as the current user, pending keys for u1 and u2 on disk, and u1's key 41 in
    // memory.
    void SetUp() override {
        auto& defaults = UserDefaults::standard();
        defaults.set(KSSDKConstants::kPaloraUserIDKey, "u1");
        defaults.set("kPendingSyncKey_u1", 41);
        defaults.set("kPendingSyncKey_u2", 7);
        defaults.synchronize();
        KSSyncManager::sharedInstance().pendingSyncKey = 41;
    }
    // Whether the current user's pending key is gone, in memory and on disk.
    static bool pendingKeyForgotten() {
        const bool inMemory = !KSSyncManager::sharedInstance().pendingSyncKey.has_value();
        // A fresh UserDefaults read from the same path shows what was actually written, not a
        // cached value. The EXPECT_EQ flags the case where memory and disk disagree.
        const bool onDisk = !UserDefaults(UserDefaults::standard().path()).object("kPendingSyncKey_u1").has_value();
        EXPECT_EQ(inMemory, onDisk);
        return inMemory && onDisk;
    }
};

}  // namespace

TEST_P(PushPayload, OnlyTheServicesOwnPushForgetsThePendingSyncKey) {
    auto& core = KSSDKCore::sharedInstance();
    // The returned flag must equal whether the payload is a service push.
    EXPECT_EQ(core.applicationDidReceiveRemoteNotification(GetParam().payload), GetParam().servicePush);
    EXPECT_EQ(pendingKeyForgotten(), GetParam().servicePush);
    EXPECT_EQ(UserDefaults::standard().object("kPendingSyncKey_u2"), Json(7));  // another user's entry stays
}

TEST_P(PushPayload, ALaunchFromAPushActsTheSame) {
    KSSDKCore::sharedInstance().applicationDidFinishLaunchingWithOptions(
        Json{{KSSDKCore::launchOptionsRemoteNotificationKey, GetParam().payload}, {"other", 1}});
    EXPECT_EQ(pendingKeyForgotten(), GetParam().servicePush);
}

// Only the first payload qualifies. Category case, padding, a non-text category, a missing
// category, a text "aps", a top-level category and a non-object payload all fail.
INSTANTIATE_TEST_SUITE_P(
    Categories, PushPayload,
    testing::Values(PayloadCase{"Service", R"({"aps": {"category": "plpm", "alert": "hi"}, "x": 1})"_json, true},
                    PayloadCase{"OtherCase", R"({"aps": {"category": "PLPM"}})"_json, false},
                    PayloadCase{"Padded", R"({"aps": {"category": "plpm "}})"_json, false},
                    PayloadCase{"OtherCategory", R"({"aps": {"category": "news"}})"_json, false},
                    PayloadCase{"CategoryNotAText", R"({"aps": {"category": ["plpm"]}})"_json, false},
                    PayloadCase{"NoCategory", R"({"aps": {"alert": "plpm"}})"_json, false},
                    PayloadCase{"ApsIsAText", R"({"aps": "plpm"})"_json, false},
                    PayloadCase{"NoAps", R"({"category": "plpm"})"_json, false},
                    PayloadCase{"NotADictionary", R"(["aps"])"_json, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(KSSDKCorePush, ALaunchWithoutAPushChangesNothing) {
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "u1");
    UserDefaults::standard().set("kPendingSyncKey_u1", 41);
    KSSyncManager::sharedInstance().pendingSyncKey = 41;
    auto& core = KSSDKCore::sharedInstance();
    // Options that are absent, empty or an array, or that hold a text instead of a payload under
    // the notification key, leave the key at 41 in memory and on disk.
    for (const auto& options : {std::optional<Json>(), std::optional<Json>(Json::object()),
                                std::optional<Json>(Json{{KSSDKCore::launchOptionsRemoteNotificationKey, "plpm"}}),
                                std::optional<Json>(Json::array())})
        core.applicationDidFinishLaunchingWithOptions(options);
    EXPECT_EQ(KSSyncManager::sharedInstance().pendingSyncKey, Json(41));
    EXPECT_EQ(UserDefaults::standard().object("kPendingSyncKey_u1"), Json(41));
}
