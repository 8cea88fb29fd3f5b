#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// Receives incoming messages. Called on the main queue.
class KSSDKCoreSyncDelegate {
public:
    virtual ~KSSDKCoreSyncDelegate() = default;
    /// Message objects in the order received.
    virtual void messagesReceived(const std::vector<Json>& messages) = 0;
    /// The ID of the newest message the application holds for the channel, or none.
    virtual std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) = 0;
};

}  // namespace palora
