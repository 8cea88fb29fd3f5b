#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// Where a queued message goes.
enum class OutboxTarget {
    dialog,   ///< a group dialog (as sendMessageToDialog)
    user,     ///< one user (as sendMessageToUser)
    channel,  ///< a public channel (as sendMessageToChannel)
};

/// Where a queued message stands.
enum class OutboxState {
    queued,          ///< written to the local store, not sent yet (it waits for the one before it)
    sending,         ///< on its way to the service
    sent,            ///< the service stored it (storedMessage); it has left the outbox
    waitingToRetry,  ///< not stored yet: sent again at nextAttempt (error says why)
    failed,          ///< refused by the service in a way a retry cannot mend (error); it stays
                     ///< in the outbox until retried or discarded
};

/// The text of a state ("queued", "sending", ...).
std::string_view toString(OutboxState state);
/// The text of a target ("dialog", "user", "channel").
std::string_view toString(OutboxTarget target);

/// A message of the outbox (KSSDKCore::queueMessageToDialog() and its siblings), as the
/// outbox observer and KSSDKCore::outboxMessages() see it.
struct OutboxMessage {
    /// The identifier the outbox gave the message; it travels inside the message under
    /// Configuration::clientMessageIDMember.
    std::string clientMessageID;
    OutboxTarget target = OutboxTarget::dialog;
    std::string targetID;
    /// The message as it is sent (the client message ID included).
    Json message;
    OutboxState state = OutboxState::queued;
    /// The message as the service stored it, once sent.
    std::optional<Json> storedMessage;
    /// Why it is waiting or failed.
    OptionalError error;
    /// When the next attempt is made, while waiting to retry.
    std::optional<std::chrono::system_clock::time_point> nextAttempt;
    /// Attempts made so far.
    int attempts = 0;
};

/// What queueMessageToDialog() and its siblings answer: the queued message's client message
/// ID, or the error that kept it out of the outbox.
struct QueueResult {
    std::string clientMessageID;  ///< empty when not queued
    OptionalError error;
    explicit operator bool() const { return !error; }
};

}  // namespace palora
