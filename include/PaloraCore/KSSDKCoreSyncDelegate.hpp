#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// Receives incoming messages. Set it as KSSDKCore::syncDelegate (held weakly). Called on the
/// main queue.
class KSSDKCoreSyncDelegate {
public:
    virtual ~KSSDKCoreSyncDelegate() = default;
    /// Message dictionaries as the service sent them, in the order received: one call per
    /// "/sync" page (dialog and user messages, the user's own included), per public-channel
    /// pull or history page, and per channel message the service sends inline ("cm").
    virtual void messagesReceived(const std::vector<Json>& messages) = 0;
    /// The ID of the newest message the application holds for the channel, or none (the
    /// channel's messages are then pulled from its start). Asked when a channel's messages are
    /// reloaded without a key of the library's own.
    virtual std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) = 0;
};

}  // namespace palora
