#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// Why a batch of messages reaches the sync delegate.
enum class MessageOrigin {
    /// Announced by the service while the real-time channel is up, or sent while it was down
    /// for a moment and pulled when it came back: new to the application.
    live,
    /// What the service kept for the user from before this session: the pull chain that starts
    /// at a login (all of the user's stored messages, after a new login) or at initialize()
    /// (what arrived while the program was not running; after a crash, the page that was being
    /// handled may come again).
    backlog,
    /// A public channel's recent messages, reloaded by renewSessionForPublicChannel() or by the
    /// first pull of a channel the library holds no key of.
    reload,
    /// A page of a public channel's history (fetchHistoryMessagesFromPublicChannel()).
    history,
};

/// Receives incoming messages. Set it as KSSDKCore::syncDelegate (held weakly). Called on the
/// main queue.
///
/// Each message is a dictionary as the service sent it. The members the library itself reads
/// (every other member is passed on as the service sent it; ReceivedMessage reads them typed):
///
///   "id"           the service's identifier of the message (text)
///   "key"          its position in the service's message stream (a number), which the
///                  library's sync keys follow
///   "type"         "g" a group dialog, "i" one user to another, "c" a public channel, "s" a
///                  system message (KSSDKConstants::kMessageType*)
///   "dialog_id"    the group dialog, for "g"
///   "recipient_id" the user it was sent to, for "i"
///   "channel_id"   the public channel, for "c"
///   "sender_id", "sender_name"  who sent it
///   "created_at"   when the service stored it, in milliseconds since 1970 (UTC)
///   "client_message_id"  (Configuration::clientMessageIDMember) the sender's own identifier,
///                  when it was queued with KSSDKCore::queueMessage*()
///
/// Each message reaches the delegate once per user in a process, whatever brought it (a pull
/// sent again after a loss, overlapping pulls, an announcement repeated after a reconnection,
/// a channel renewal, history paging): the library remembers the last 16,384 messages it
/// handed over, by "id" (by conversation and "key" when there is none) and by client message
/// ID. A message the service keeps for the user is delivered again in a later process only
/// when the previous one ended while the delegate held its page.
///
/// Whether the sender's own messages come back to the sender depends on the service: the
/// local development service hands them back (it can be told not to); another may not.
class KSSDKCoreSyncDelegate {
public:
    virtual ~KSSDKCoreSyncDelegate() = default;
    /// Message dictionaries as the service sent them, in the order received: one call per
    /// "/sync" page (dialog and user messages), per public-channel pull or history page, and
    /// per channel message the service sends inline ("cm"), without the ones delivered
    /// before. Called by the default messagesReceivedFrom().
    virtual void messagesReceived(const std::vector<Json>& messages) { (void)messages; }
    /// The same, with why the batch comes (see MessageOrigin). The library calls this one;
    /// by default it calls messagesReceived(messages). Override either.
    virtual void messagesReceivedFrom(const std::vector<Json>& messages, MessageOrigin origin) {
        (void)origin;
        messagesReceived(messages);
    }
    /// The ID of the newest message the application holds for the channel, or none (the
    /// channel's messages are then pulled from its start). Asked when a channel's messages are
    /// reloaded without a key of the library's own.
    virtual std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) {
        (void)channelID;
        return std::nullopt;
    }
};

}  // namespace palora
