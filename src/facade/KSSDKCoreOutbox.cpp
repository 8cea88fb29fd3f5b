// The facade's outbox of queued messages.

#include <PaloraCore/KSSDKCore.hpp>

#include "messaging/Outbox.hpp"

namespace palora {

// The three queue calls differ only in the OutboxTarget kind handed to the shared Outbox along
// with the target ID and message; its QueueResult is returned as is.
QueueResult KSSDKCore::queueMessageToDialog(const Json& message, const std::string& dialogID) {
    return Outbox::sharedInstance().queue(OutboxTarget::dialog, dialogID, message);
}

QueueResult KSSDKCore::queueMessageToUser(const Json& message, const std::string& userID) {
    return Outbox::sharedInstance().queue(OutboxTarget::user, userID, message);
}

QueueResult KSSDKCore::queueMessageToChannel(const Json& message, const std::string& channelID) {
    return Outbox::sharedInstance().queue(OutboxTarget::channel, channelID, message);
}

// Returns the list the Outbox gives for the messages it currently holds.
std::vector<OutboxMessage> KSSDKCore::outboxMessages() const { return Outbox::sharedInstance().messages(); }

// Retry and discard identify a message by its client message ID and return whatever error the
// Outbox reports, or none.
OptionalError KSSDKCore::retryOutboxMessage(const std::string& clientMessageID) {
    return Outbox::sharedInstance().retry(clientMessageID);
}

OptionalError KSSDKCore::discardOutboxMessage(const std::string& clientMessageID) {
    return Outbox::sharedInstance().discard(clientMessageID);
}

}  // namespace palora
