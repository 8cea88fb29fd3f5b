#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>

namespace palora {

/// The logged-in user's identity and access token, cached in memory and persisted in
/// UserDefaults. A value found once is served from memory; a missing one is looked up again
/// at every read. Main queue only; every operation without a completion is synchronous.
class KSUserSessionManager {
public:
    /// The single instance, created on first use.
    static KSUserSessionManager& sharedInstance();

    /// The stored access token, or none.
    std::optional<std::string> paloraUserAccessToken();
    /// Caches, stores (none removes the entry) and flushes.
    void setPaloraUserAccessToken(std::optional<std::string> token);
    /// The logged-in user's ID and name as stored at login, or none.
    std::optional<std::string> currentUserID();
    std::optional<std::string> currentUserName();
    /// Cache, store and flush a new name or avatar (updateUserInfo() calls them).
    void updateUserName(const std::string& newName);
    void updateUserAvatar(const std::string& avatar);

    /// Empties the four cached fields (logout); the stored values stay.
    void clearCachedFields();

    /// POST "/login" with `userInfo`, without the logged-in check of KSSDKCore's
    /// loginWithUserInfo(), which says what is stored. The completion receives (none, error)
    /// or (the service's answer, none), once, on the main queue; after it, when a token was
    /// stored, the real-time sync starts.
    void loginWithUserInfo(std::optional<Json> userInfo, RestCompletion completion = {});
    /// Tears the session down, in this order (the sync keys are found through the user ID, so
    /// they go first): the current user's sync keys, the socket, the stored token and user ID,
    /// the cached fields, the dialog cache and its fetch time. Results of requests still in
    /// flight are dropped from here on. The stored name and avatar stay. Synchronous: the
    /// socket's disconnection and the cache's deletion finish later, reporting nothing.
    void logout();

private:
    std::optional<std::string> _accessToken;
    std::optional<std::string> _currentUserID;
    std::optional<std::string> _currentUserName;
    std::optional<std::string> _currentUserAvatar;
};

}  // namespace palora
