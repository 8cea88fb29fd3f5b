#include "sync/MessageDelivery.hpp"

#include "messaging/Outbox.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

namespace palora {

MessageDelivery& MessageDelivery::sharedInstance() {
    static MessageDelivery delivery;
    return delivery;
}

std::size_t MessageDelivery::deliver(std::vector<Json>& batch, MessageOrigin origin) {
    auto& core = KSSDKCore::sharedInstance();
    // What one user was handed says nothing about the next one.
    auto user = KSUserSessionManager::sharedInstance().currentUserID();
    if (user != user_) {
        delivered_.clear();
        user_ = std::move(user);
    }
    const std::string& clientIDMember = core.configuration.clientMessageIDMember;
    // A message of our own outbox coming back settles a send whose answer was lost.
    auto& outbox = Outbox::sharedInstance();
    for (const auto& message : batch) outbox.noticeReceived(message);
    std::vector<bool> fresh(batch.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        fresh[i] = delivered_.admit(batch[i], clientIDMember);
        if (fresh[i]) ++count;
    }
    // An empty page is still reported, as a page; one made only of repeats is not.
    if (count == 0 && !batch.empty()) return 0;
    auto delegate = core.syncDelegate.lock();
    if (!delegate) return count;
    if (count == batch.size()) {
        delegate->messagesReceivedFrom(batch, origin);
        return count;
    }
    std::vector<Json> first;
    first.reserve(count);
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (fresh[i]) first.push_back(batch[i]);
    delegate->messagesReceivedFrom(first, origin);
    return count;
}

void MessageDelivery::reset() {
    delivered_.clear();
    user_.reset();
}

}  // namespace palora
