/*
 * Keeps the signed-in user's access token, ID, name and avatar. They are stored in UserDefaults
 * and cached in fields that cached() fills lazily. Login posts the user info to "/login" and
 * stores the returned token. When the info carries a user ID, it also stores that ID and the name,
 * then starts syncing and resumes the outbox if the core reports a login. Logout first advances
 * the session generation so that earlier requests can be recognised. It then tears down sync,
 * delivery and the outbox, removes the stored token and ID, and clears the cached fields and the
 * dialog cache.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "messaging/Outbox.hpp"
#include "session/SessionGeneration.hpp"
#include "store/KSDialogsManager.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/MessageDelivery.hpp"
#include "sync/SyncKeyValue.hpp"

namespace palora {

namespace {
// A found value is kept; a missing one is looked up again at the next read.
std::optional<std::string> cached(std::optional<std::string>& field, const std::string& key) {
    // Only an empty field triggers a read, so a value once found is served from memory until a
    // setter or clearCachedFields replaces it.
    if (!field) field = UserDefaults::standard().string(key);
    return field;
}
}  // namespace

KSUserSessionManager& KSUserSessionManager::sharedInstance() {
    // A function-local static, created on first use, one per process.
    static KSUserSessionManager manager;
    return manager;
}

std::optional<std::string> KSUserSessionManager::paloraUserAccessToken() {
    return cached(_accessToken, KSSDKConstants::kPaloraAccessTokenKey);
}

void KSUserSessionManager::setPaloraUserAccessToken(std::optional<std::string> token) {
    // The cache and the stored value are set together, so the next read agrees with storage.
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

void KSUserSessionManager::loginWithUserInfo(std::optional<Json> userInfo, RestCompletion completion) {
    // A copy goes out as the parameters; the original stays with the completion so the ID and name
    // can be read afterwards.
    auto parameters = userInfo;
    KSSDKCore::sharedInstance().startRequest(
        "POST", "/login", std::move(parameters),
        [userInfo = std::move(userInfo), completion = std::move(completion)](std::optional<Json> response,
                                                                             OptionalError error) {
            if (error) {
                // On a request error nothing stored changes and syncing is not started.
                if (completion) completion(std::nullopt, std::move(error));
                return;
            }
            auto& session = sharedInstance();
            if (response) {
                std::optional<std::string> token;
                if (response->is_object()) {
                    auto found = response->find("token");
                    // A missing or non-string "token" leaves token empty, which replaces any
                    // earlier token.
                    if (found != response->end() && found->is_string()) token = found->get<std::string>();
                }
                session.setPaloraUserAccessToken(std::move(token));

                // The ID must be present under kUserID; the name is written from kUserName when
                // given, otherwise set to no value.
                if (userInfo && userInfo->is_object() && userInfo->contains(KSSDKConstants::kUserID)) {
                    auto& defaults = UserDefaults::standard();
                    auto name = userInfo->find(KSSDKConstants::kUserName);
                    defaults.set(KSSDKConstants::kPaloraUserNameKey,
                                 name != userInfo->end() ? std::optional<Json>(*name) : std::nullopt);
                    defaults.set(KSSDKConstants::kPaloraUserIDKey,
                                 SyncKeyValue::text(userInfo->at(KSSDKConstants::kUserID)));
                    defaults.synchronize();
                    // An identity read before this login (one without a token leaves its ID
                    // readable) must not stand in for the new one.
                    session._currentUserID.reset();
                    session._currentUserName.reset();
                }
            }
            // The caller's completion runs before syncing starts.
            if (completion) completion(std::move(response), std::nullopt);
            // After every login that left a token, with or without a completion; without a
            // token the socket would carry no identity.
            if (KSSDKCore::sharedInstance().isLoggedIn()) {
                KSSyncManager::sharedInstance().initializeSyncing();
                Outbox::sharedInstance().resume();
            }
        });
}

void KSUserSessionManager::logout() {
    // From here on, results still in flight belong to a user who has gone.
    SessionGeneration::advance();
    auto& sync = KSSyncManager::sharedInstance();
    sync.resetKeys();
    sync.destroySocket();
    MessageDelivery::sharedInstance().reset();
    Outbox::sharedInstance().pause();
    auto& defaults = UserDefaults::standard();
    // Only the token and ID are removed from storage; the stored name and avatar remain, so a
    // later name read returns the old value.
    defaults.remove(KSSDKConstants::kPaloraAccessTokenKey);
    defaults.remove(KSSDKConstants::kPaloraUserIDKey);
    defaults.synchronize();
    clearCachedFields();
    // Also forgets the time of the last dialog-list fetch.
    KSDialogsManager::sharedInstance().clearDialogs();
}

}  // namespace palora
