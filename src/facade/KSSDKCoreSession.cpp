// The facade's login, logout and profile update.

#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/http/PercentEncoding.hpp"
#include "store/KSDialogsManager.hpp"

namespace palora {

void KSSDKCore::loginWithUserInfo(std::optional<Json> userInfo, RestCompletion completion) {
    // Refused synchronously: the completion runs on the caller's thread before this returns,
    // unlike the posted refusals in updateUserInfo.
    if (isLoggedIn()) {
        if (completion)
            completion(std::nullopt,
                       Error::errorWithPLError(PLError::userAlreadyLoggedIn,
                                               "Trying to login while there's already an user logged in"));
        return;
    }
    KSUserSessionManager::sharedInstance().loginWithUserInfo(std::move(userInfo), std::move(completion));
}

void KSSDKCore::logout(ErrorCompletion completion) {
    if (!isLoggedIn()) {
        if (completion)
            completion(Error::errorWithPLError(PLError::logoutWhenNotLoggedIn,
                                               "Trying to logout while there isn't any user logged in"));
        return;
    }
    // The session cache is cleared first, then the session manager logs out and the dialogs are
    // dropped; on this path the completion always gets no error.
    sharedInstance().clearSessionCache();
    KSUserSessionManager::sharedInstance().logout();
    KSDialogsManager::sharedInstance().clearDialogs();
    if (completion) completion(std::nullopt);
}

void KSSDKCore::updateUserInfo(const std::string& userID, const Json& userInfo, RestCompletion completion) {
    // An empty ID would leave an empty segment, which servers may collapse into another path.
    const char* refusal = userID.empty()          ? "the user ID must not be empty"
                          : !userInfo.is_object() ? "the user information must be a dictionary"
                                                  : nullptr;
    if (refusal) {
        // Posted to the main queue, so even a refusal reaches the completion only after this
        // method has returned.
        MainQueue::shared().post([completion = std::move(completion), refusal] {
            if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams, refusal));
        });
        return;
    }
    startRequest(
        "PUT", "/users/" + PercentEncoding::pathSegment(userID), userInfo,
        [userID, userInfo, completion = std::move(completion)](std::optional<Json> response, OptionalError error) {
            if (error) {
                if (completion) completion(std::nullopt, std::move(error));
                return;
            }
            if (!response) {
                // A success with no body reports neither a value nor an error.
                if (completion) completion(std::nullopt, std::nullopt);
                return;
            }
            // The caller hears of the success before the cached session copy is updated.
            if (completion) completion(std::move(response), std::nullopt);
            auto& session = KSUserSessionManager::sharedInstance();
            // Only an update to the logged-in user's own record changes the cached name and
            // avatar, and each of them only from a member that is a string.
            if (session.currentUserID() != userID) return;
            auto name = userInfo.find(KSSDKConstants::kUserName);
            if (name != userInfo.end() && name->is_string()) session.updateUserName(name->get<std::string>());
            auto avatar = userInfo.find(KSSDKConstants::kUserAvatar);
            if (avatar != userInfo.end() && avatar->is_string()) session.updateUserAvatar(avatar->get<std::string>());
        });
}

}  // namespace palora
