/*
 * Builds storage key names scoped to the current user by appending "_" and the user ID to a fixed
 * prefix; when no user is signed in, each key comes back as an empty string.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>

namespace palora {

namespace {
std::string perUserKey(const char* prefix) {
    auto userID = KSSDKCore::sharedInstance().currentUserID();
    if (!userID) return {};
    return std::string(prefix) + "_" + *userID;
}
}  // namespace

std::string KSSDKConstants::kPendingSyncKey() { return perUserKey("kPendingSyncKey"); }
std::string KSSDKConstants::kSyncKeys() { return perUserKey("kSyncKeys"); }

}  // namespace palora
