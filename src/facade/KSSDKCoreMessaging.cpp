// The facade's messaging and online-user operations.

#include <PaloraCore/KSSDKCore.hpp>

#include "messaging/KSMessagingManager.hpp"
#include "sync/KSSyncManager.hpp"

namespace palora {

// The subscription is emitted first, then the observer is stored. setOnlineUsersCount reaches it
// through lock(), so it is held weakly and the caller must keep it alive to receive counts.
void KSSDKCore::subscribeToOnlineUsers(const std::shared_ptr<KSSDKCoreOnlineUserObserver>& observer) {
    KSSyncManager::sharedInstance().emit("subscribe_online_users", {Json::array()});
    onlineUserObserver = observer;
}

// Resetting the observer stops local notifications; counts still passed to setOnlineUsersCount are
// stored but reach no one.
void KSSDKCore::unsubscribeToOlineUsers() {
    KSSyncManager::sharedInstance().emit("unsubscribe_online_users", {Json::array()});
    onlineUserObserver.reset();
}

// Each send forwards its message, target ID and completion to KSMessagingManager unchanged.
void KSSDKCore::sendMessageToDialog(const Json& message, const std::string& dialogID, RestCompletion completion) {
    KSMessagingManager::sharedInstance().sendMessageToDialog(message, dialogID, std::move(completion));
}

void KSSDKCore::sendMessageToUser(const Json& message, const std::string& userID, RestCompletion completion) {
    KSMessagingManager::sharedInstance().sendMessageToUser(message, userID, std::move(completion));
}

void KSSDKCore::sendMessageToChannel(const Json& message, const std::string& channelID, RestCompletion completion) {
    KSMessagingManager::sharedInstance().sendMessageToChannel(message, channelID, std::move(completion));
}

}  // namespace palora
