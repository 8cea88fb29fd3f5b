/*
 * Sends messages to dialogs, users and channels, and pulls channel messages, through KSRequest. A
 * send first checks the message and the ID, posts any refusal to the main queue, and otherwise
 * POSTs to prefix/ID/messages. Pulls pass the response's "messages" array to MessageDelivery
 * together with an origin. channelPullCompletion stores each channel's sync key, the response's
 * "m", in KSSyncManager's channelsSyncKeys. syncMessages uses the sync delegate's last received
 * message ID when the caller gives none.
 */
#include "messaging/KSMessagingManager.hpp"

#include "platform/http/PercentEncoding.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/MessageDelivery.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

namespace palora {

namespace {

std::string messagesPath(const char* prefix, const std::string& id) {
    // For prefix "/channels/" and ID "42" this gives "/channels/42/messages", with the ID encoded
    // as a single path segment.
    return std::string(prefix) + PercentEncoding::pathSegment(id) + "/messages";
}

// The error alone when one came, else the response.
RestCompletion forwarding(RestCompletion completion) {
    return [completion = std::move(completion)](std::optional<Json> response, OptionalError error) {
        // Without a completion the response is simply dropped.
        if (!completion) return;
        if (error) {
            // When an error came, any response body is discarded, so the caller never gets both.
            completion(std::nullopt, std::move(error));
        } else {
            completion(std::move(response), std::nullopt);
        }
    };
}

// The response's "messages", when an array of objects, to the sync delegate in one call
// (without those it was handed before).
void deliverMessages(Json& response, MessageOrigin origin) {
    auto messages = response.find("messages");
    if (messages == response.end() || !messages->is_array()) return;
    // A single member that is not an object stops the whole delivery, so the delegate never
    // receives a partly valid batch.
    for (const auto& message : *messages)
        if (!message.is_object()) return;
    MessageDelivery::sharedInstance().deliver(messages->get_ref<Json::array_t&>(), origin);
}

}  // namespace

KSMessagingManager& KSMessagingManager::sharedInstance() {
    static KSMessagingManager manager;
    return manager;
}

void KSMessagingManager::sendMessageToDialog(const Json& message, const std::string& dialogID,
                                             RestCompletion completion) {
    send("/dialogs/", dialogID, message, std::move(completion));
}

void KSMessagingManager::sendMessageToUser(const Json& message, const std::string& userID, RestCompletion completion) {
    send("/users/", userID, message, std::move(completion));
}

void KSMessagingManager::sendMessageToChannel(const Json& message, const std::string& channelID,
                                              RestCompletion completion) {
    send("/channels/", channelID, message, std::move(completion));
}

void KSMessagingManager::send(const char* prefix, const std::string& id, const Json& message,
                              RestCompletion completion) {
    // An empty ID would leave an empty segment, which servers may collapse into another path.
    const char* refusal = !message.is_object() ? "the message must be a dictionary"
                          : id.empty()         ? "the ID must not be empty"
                                               : nullptr;
    if (refusal) {
        // Posted to the main queue, so the refusal reaches the completion only after this method
        // returns.
        MainQueue::shared().post([completion = std::move(completion), refusal] {
            if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams, refusal));
        });
        return;
    }
    KSRequest::startRequest("POST", messagesPath(prefix, id), false, message, std::nullopt,
                            forwarding(std::move(completion)));
}

void KSMessagingManager::fetchMessagesFromChannel(const std::string& channelID,
                                                  const std::optional<std::string>& lastMessageID,
                                                  RestCompletion completion) {
    std::optional<Json> parameters;
    // Without a last ID the request carries no parameters at all.
    if (lastMessageID) parameters = Json{{"last_message_id", *lastMessageID}};
    KSRequest::startRequest("GET", messagesPath("/channels/", channelID), false, std::move(parameters), std::nullopt,
                            forwarding(std::move(completion)));
}

void KSMessagingManager::syncMessages(const std::string& channelID, const std::optional<std::string>& lastMessageID,
                                      PullCompletion completion) {
    auto lastID = lastMessageID;
    if (!lastID) {
        // The delegate is held weakly; if it is gone, the pull goes ahead without a last ID.
        if (auto delegate = KSSDKCore::sharedInstance().syncDelegate.lock())
            lastID = delegate->lastReceivedMessageIDInChannel(channelID);
    }
    fetchMessagesFromChannel(channelID, lastID,
                             channelPullCompletion(channelID, MessageOrigin::reload, std::move(completion)));
}

void KSMessagingManager::fetchHistoryMessagesFromChannel(const std::string& channelID, const std::string& fromMessageID,
                                                         HistoryCompletion completion) {
    // Only the channel ID is checked; an empty fromMessageID is sent as it is.
    if (channelID.empty()) {
        MainQueue::shared().post([completion = std::move(completion)] {
            if (completion)
                completion(Error::errorWithPLError(PLError::invalidParams, "the channel ID must not be empty"),
                           std::nullopt);
        });
        return;
    }
    KSRequest::startRequest(
        "GET", messagesPath("/channels/", channelID) + "/history", false, Json{{"from_message_id", fromMessageID}},
        std::nullopt, [completion = std::move(completion)](std::optional<Json> response, OptionalError error) {
            if (error) {
                // This completion takes the error first and the sync key second, the reverse of
                // RestCompletion's order.
                if (completion) completion(std::move(error), std::nullopt);
                return;
            }
            // A missing, non-object or empty response ends with neither an error nor a key.
            if (!response || !response->is_object() || response->empty()) {
                if (completion) completion(std::nullopt, std::nullopt);
                return;
            }
            deliverMessages(*response, MessageOrigin::history);
            // The "m" value is handed back as text, but history pulls, unlike
            // channelPullCompletion, do not store it in channelsSyncKeys.
            auto key = response->find("m");
            if (completion)
                completion(std::nullopt,
                           key != response->end() ? std::optional(SyncKeyValue::text(*key)) : std::nullopt);
        });
}

RestCompletion KSMessagingManager::channelPullCompletion(std::string channelID, MessageOrigin origin,
                                                         PullCompletion completion) {
    return [channelID = std::move(channelID), origin, completion = std::move(completion)](std::optional<Json> response,
                                                                                          OptionalError error) {
        if (error) {
            // A failed pull reports false; every other outcome, including an empty response,
            // reports true.
            if (completion) completion(false);
            return;
        }
        if (!response || !response->is_object() || response->empty()) {
            if (completion) completion(true);
            return;
        }
        deliverMessages(*response, origin);
        auto key = response->find("m");
        // Without an "m" member, the key stored for this channel stays as it was.
        if (key != response->end()) {
            auto& keys = KSSyncManager::sharedInstance().channelsSyncKeys;
            // An absent or non-object store is reset to an empty object first, so the channel ID
            // can then be used as a key.
            if (!keys || !keys->is_object()) keys = Json::object();
            (*keys)[channelID] = *key;
        }
        if (completion) completion(true);
    };
}

}  // namespace palora
