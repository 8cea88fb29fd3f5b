#pragma once

#include <optional>
#include <string>

namespace palora {

/// The logged-in user's identity and access token, cached in memory and persisted in
/// UserDefaults. A value found once is served from memory; a missing one is looked up again
/// at every read. Main queue only.
class KSUserSessionManager {
public:
    static KSUserSessionManager& sharedInstance();

    std::optional<std::string> paloraUserAccessToken();
    /// Caches, stores (none removes the entry) and flushes.
    void setPaloraUserAccessToken(std::optional<std::string> token);
    std::optional<std::string> currentUserID();
    std::optional<std::string> currentUserName();
    void updateUserName(const std::string& newName);
    void updateUserAvatar(const std::string& avatar);

    /// Empties the four cached fields (logout).
    void clearCachedFields();

private:
    std::optional<std::string> _accessToken;
    std::optional<std::string> _currentUserID;
    std::optional<std::string> _currentUserName;
    std::optional<std::string> _currentUserAvatar;
};

}  // namespace palora
