#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

namespace palora {

// The per-user key names follow whoever is logged in, so they are the session's to make.
namespace {
std::string perUserKey(const char* prefix) {
    auto userID = KSUserSessionManager::sharedInstance().currentUserID();
    if (!userID) return {};
    return std::string(prefix) + "_" + *userID;
}
}  // namespace

std::string KSSDKConstants::kPendingSyncKey() { return perUserKey("kPendingSyncKey"); }
std::string KSSDKConstants::kSyncKeys() { return perUserKey("kSyncKeys"); }

}  // namespace palora
