#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

#include <functional>
#include <optional>
#include <string>

namespace palora {

/// Sends the application's messages to the service and pulls the messages of public channels.
/// It keeps no state: a channel pull hands its messages to the sync delegate and records the
/// channel's key in KSSyncManager.
///
/// IDs are percent-encoded as one path segment, so no ID can change which endpoint is called.
///
/// Threads: main queue only. Every completion is called exactly once, on the main queue, never
/// inside the call.
class KSMessagingManager {
public:
    /// (success) of a channel pull.
    using PullCompletion = std::function<void(bool success)>;

    static KSMessagingManager& sharedInstance();

    KSMessagingManager() = default;
    KSMessagingManager(const KSMessagingManager&) = delete;
    KSMessagingManager& operator=(const KSMessagingManager&) = delete;

    /// POST "/dialogs/<id>/messages" with the message as the parameters. The completion gets
    /// (none, error) on failure, else (the service's answer, none). A message that is not a
    /// dictionary, or an empty ID, completes with invalidParams and nothing is sent.
    void sendMessageToDialog(const Json& message, const std::string& dialogID, RestCompletion completion = {});
    /// POST "/users/<id>/messages"; completes as sendMessageToDialog.
    void sendMessageToUser(const Json& message, const std::string& userID, RestCompletion completion = {});
    /// POST "/channels/<id>/messages"; completes as sendMessageToDialog.
    void sendMessageToChannel(const Json& message, const std::string& channelID, RestCompletion completion = {});

    /// GET "/channels/<id>/messages", with "last_message_id" when given; completes as a send.
    void fetchMessagesFromChannel(const std::string& channelID, const std::optional<std::string>& lastMessageID,
                                  RestCompletion completion = {});
    /// Pulls a channel: without a last message ID the sync delegate is asked for one. The
    /// messages go to the sync delegate and the response's "m" becomes the channel's key. The
    /// completion gets false when the request failed (the key is then unchanged), else true.
    void syncMessages(const std::string& channelID, const std::optional<std::string>& lastMessageID,
                      PullCompletion completion = {});

    /// GET "/channels/<id>/messages/history" with "from_message_id": the page of the channel's
    /// history before that message. Its "messages" go to the sync delegate; the completion
    /// gets (error, none) on failure, (none, text form of "m") when the response has "m", else
    /// (none, none). An empty channel ID completes with invalidParams and nothing is sent.
    /// Neither the channel's key nor its reload time moves.
    void fetchHistoryMessagesFromChannel(const std::string& channelID, const std::string& fromMessageID,
                                         HistoryCompletion completion = {});

    /// The completion of a channel pull for `channelID`: delivers "messages" (as `origin`),
    /// then records "m", then calls `completion`.
    static RestCompletion channelPullCompletion(std::string channelID, MessageOrigin origin, PullCompletion completion);

private:
    void send(const char* prefix, const std::string& id, const Json& message, RestCompletion completion);
};

}  // namespace palora
