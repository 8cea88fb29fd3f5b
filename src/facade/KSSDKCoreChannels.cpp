// The facade's public-channel operations: join, leave, renew and history.

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "messaging/KSMessagingManager.hpp"
#include "platform/http/PercentEncoding.hpp"
#include "sync/ChannelPulls.hpp"
#include "sync/KSSyncManager.hpp"

#include <chrono>

namespace palora {

namespace {

// A channel's messages older than this are reloaded when the channel is renewed.
constexpr auto kChannelReloadAge = std::chrono::seconds(120);

const char* const kEmptyChannelID = "the channel ID must not be empty";

Error emptyChannelID() { return Error::errorWithPLError(PLError::invalidParams, kEmptyChannelID); }

// Membership changes: the socket half is sent or kept for the next connection, the REST half
// reports.
void changeMembership(const std::string& channelID, const char* event, Json item, const char* action,
                      ErrorCompletion completion) {
    if (channelID.empty()) {
        MainQueue::shared().post([completion = std::move(completion)] {
            if (completion) completion(emptyChannelID());
        });
        return;
    }
    KSSyncManager::sharedInstance().emit(event, {std::move(item)});
    KSRequest::startRequest("PUT", "/channels/" + PercentEncoding::pathSegment(channelID) + action, false, std::nullopt,
                            std::nullopt,
                            [completion = std::move(completion)](std::optional<Json>, OptionalError error) {
                                if (completion) completion(std::move(error));
                            });
}

}  // namespace

void KSSDKCore::joinChannel(const std::string& channelID, ErrorCompletion completion) {
    changeMembership(channelID, "join_channel", channelID, "/join", std::move(completion));
}

void KSSDKCore::leaveChannel(const std::string& channelID, ErrorCompletion completion) {
    changeMembership(channelID, "leave_channel", Json{{"id", channelID}}, "/leave", std::move(completion));
}

void KSSDKCore::renewSessionForPublicChannel(const std::string& channelID, bool forceReloadMessage,
                                             SuccessCompletion completion) {
    if (channelID.empty()) {
        MainQueue::shared().post([completion = std::move(completion)] {
            if (completion) completion(false);
        });
        return;
    }
    KSSyncManager::sharedInstance().emit("join_channel", {channelID});

    const auto now = MainQueue::shared().clock().wallNow();
    auto record = channelSyncRecord.find(channelID);
    const bool stale = record == channelSyncRecord.end() || record->second < now - kChannelReloadAge;
    if (!stale && !forceReloadMessage) {
        // Nothing to reload: the messages are recent.
        MainQueue::shared().post([completion = std::move(completion)] {
            if (completion) completion(true);
        });
        return;
    }
    // One pull per channel in flight: a renewal during a pull gets the one after it.
    ChannelPulls::sharedInstance().reload(channelID, [channelID, completion = std::move(completion)](bool success) {
        // Staleness is judged from the last successful reload: a failure leaves the record.
        if (success) sharedInstance().channelSyncRecord[channelID] = MainQueue::shared().clock().wallNow();
        if (completion) completion(success);
    });
}

void KSSDKCore::fetchHistoryMessagesFromPublicChannel(const std::string& channelID, const std::string& fromMessageID,
                                                      HistoryCompletion completion) {
    KSMessagingManager::sharedInstance().fetchHistoryMessagesFromChannel(channelID, fromMessageID,
                                                                         std::move(completion));
}

}  // namespace palora
