#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

namespace palora {

namespace {
// A found value is kept; a missing one is looked up again at the next read.
std::optional<std::string> cached(std::optional<std::string>& field, const std::string& key) {
    if (!field) field = UserDefaults::standard().string(key);
    return field;
}
}  // namespace

KSUserSessionManager& KSUserSessionManager::sharedInstance() {
    static KSUserSessionManager manager;
    return manager;
}

std::optional<std::string> KSUserSessionManager::paloraUserAccessToken() {
    return cached(_accessToken, KSSDKConstants::kPaloraAccessTokenKey);
}

void KSUserSessionManager::setPaloraUserAccessToken(std::optional<std::string> token) {
    _accessToken = token;
    auto& defaults = UserDefaults::standard();
    defaults.set(KSSDKConstants::kPaloraAccessTokenKey, token ? std::optional<Json>(*token) : std::nullopt);
    defaults.synchronize();
}

std::optional<std::string> KSUserSessionManager::currentUserID() {
    return cached(_currentUserID, KSSDKConstants::kPaloraUserIDKey);
}

std::optional<std::string> KSUserSessionManager::currentUserName() {
    return cached(_currentUserName, KSSDKConstants::kPaloraUserNameKey);
}

void KSUserSessionManager::updateUserName(const std::string& newName) {
    _currentUserName = newName;
    auto& defaults = UserDefaults::standard();
    defaults.set(KSSDKConstants::kPaloraUserNameKey, newName);
    defaults.synchronize();
}

void KSUserSessionManager::updateUserAvatar(const std::string& avatar) {
    _currentUserAvatar = avatar;
    auto& defaults = UserDefaults::standard();
    defaults.set(KSSDKConstants::kPaloraUserAvatarKey, avatar);
    defaults.synchronize();
}

void KSUserSessionManager::clearCachedFields() {
    _accessToken.reset();
    _currentUserID.reset();
    _currentUserName.reset();
    _currentUserAvatar.reset();
}

}  // namespace palora
