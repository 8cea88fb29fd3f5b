// The sync protocol of KSSyncManager: the "sync" handler, the pull loop and the keys.

#include "platform/socketio/SocketIOClient.hpp"
#include "sync/ChannelPulls.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/MessageDelivery.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/NotificationCenter.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <chrono>
#include <cmath>
#include <limits>

namespace palora {

namespace {

constexpr auto kPullPeriod = std::chrono::seconds(1);
// A page this long may not be the last one: the next is pulled at once.
constexpr std::size_t kFullPage = 30;

bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

// The count as a 64-bit integer, or none when it is not a number or out of range.
std::optional<std::int64_t> integerCount(const Json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double n = value.get<double>();
        // 2^63 itself is out of range.
        if (!std::isfinite(n) || n >= 9223372036854775808.0 || n < -9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::string dumpSafely(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void KSSyncManager::initializeSyncing() {
    addObservers();
    // The first pull chain of a session brings what the service kept from before it.
    backlogChain_ = true;
    auto& defaults = UserDefaults::standard();
    if (!pendingSyncKey) pendingSyncKey = defaults.object(KSSDKConstants::kPendingSyncKey());
    if (!syncKeys) {
        auto stored = defaults.object(KSSDKConstants::kSyncKeys());
        if (stored && stored->is_object()) syncKeys = std::move(stored);
    }
    initiateSocket();
    startSyncingWithSocket();
}

void KSSyncManager::startSyncingWithSocket() {
    if (!webSocket) return;
    // One handler per client: a second registration would handle every event twice.
    if (syncHandlerClient_.lock() == webSocket) return;
    syncHandlerClient_ = webSocket;
    webSocket->on("sync",
                  [](const std::vector<Json>& args, SocketIOAckEmitter&) { sharedInstance().handleSyncEvent(args); });
}

void KSSyncManager::handleSyncEvent(const std::vector<Json>& args) {
    if (args.empty() || !args[0].is_string()) return;
    auto& core = KSSDKCore::sharedInstance();
    if (!core.isLoggedIn()) return;
    auto payload = KSUtility::dictionaryFromJsonString(args[0].get_ref<const std::string&>());
    if (!payload) return;
    tryProcewssMessageSync(*payload);
    tryProcessOnlineUsers(*payload);
    dispatchEvents(*payload);
}

void KSSyncManager::dispatchEvents(const Json& payload) {
    auto& core = KSSDKCore::sharedInstance();
    if (payload.contains("d")) {
        // The user logged in elsewhere: when the service ends this session, it stays ended.
        connection_.setReplaced(true);
        if (webSocket) webSocket->setReconnectsAfterServerDisconnect(false);
        connection_.changed();
        NotificationCenter::defaultCenter().post(KSSDKConstants::kNotificationDuplicatedSession);
    }

    auto event = payload.find("e");
    if (event != payload.end() && event->is_object()) {
        auto dialogID = event->find("dialog_id");
        auto name = event->find("name");
        auto customData = event->find("custom_data");
        if (dialogID != event->end() && dialogID->is_string() && name != event->end() && name->is_string() &&
            customData != event->end() && customData->is_string()) {
            if (auto delegate = core.dialogEventDelegate.lock())
                delegate->dialogEventReceived(dialogID->get<std::string>(), name->get<std::string>(),
                                              customData->get<std::string>());
        }
    }

    auto push = payload.find("p");
    if (push != payload.end() && push->is_string()) {
        auto receiver = core.customDataReceiver.lock();
        if (receiver && receiver->implementsAppCustomPushReceived())
            receiver->appCustomPushReceived(push->get<std::string>());
    }
}

void KSSyncManager::tryProcewssMessageSync(const Json& payload) {
    auto key = payload.find("m");
    if (key != payload.end()) {
        pendingSyncKey = *key;
        storePendingKey();
    }

    auto channelMessage = payload.find("cm");
    if (channelMessage != payload.end() && channelMessage->is_object()) {
        std::vector<Json> batch{*channelMessage};
        MessageDelivery::sharedInstance().deliver(batch, MessageOrigin::live);
    }

    // A channel's newer key is pulled at once, as a dialog's is; the loop is the safety net.
    auto channel = payload.find("c");
    if (channel != payload.end()) {
        KSUtility::loggingPrint([&] { return "channel syncKeys: " + dumpSafely(payload); });
        auto id = channel->is_object() ? channel->find("id") : channel->end();
        if (id != channel->end() && (id->is_string() || id->is_number())) {
            auto announced = channel->find("m");
            ChannelPulls::sharedInstance().announce(SyncKeyValue::text(*id),
                                                    announced != channel->end() ? *announced : Json());
        }
    }

    // Pull at once instead of waiting for the loop; a pull in flight takes it up when it ends.
    if (key != payload.end()) {
        if (messagePullInFlight_) {
            pendingRaisedDuringPull_ = true;
        } else if (messagePullDue()) {
            // The pull's answer writes the keys to disk; writing here first would hold the
            // answer back by a file write and two fsyncs.
            executeSyncWithServer();
            return;
        }
        UserDefaults::standard().synchronize();
    }
}

void KSSyncManager::tryProcessOnlineUsers(const Json& payload) {
    if (!payload.is_object() || payload.empty()) return;
    auto& core = KSSDKCore::sharedInstance();
    auto total = payload.find("t");
    if (total != payload.end()) {
        if (auto count = integerCount(*total)) {
            KSUtility::loggingPrint([&] { return "total online user: " + std::to_string(*count); });
            core.setOnlineUsersCount(*count);
        }
    }
    auto users = payload.find("n");
    if (users != payload.end() && isArrayOfObjects(*users)) {
        KSUtility::loggingPrint([&] { return "current online user: " + dumpSafely(*users); });
        core.onlineUsers = users->get<std::vector<Json>>();
    }
}

bool KSSyncManager::pendingKeyIsNewer() const {
    if (!pendingSyncKey || !syncKeys || !syncKeys->is_object()) return false;
    auto last = syncKeys->find("m");
    return last != syncKeys->end() && SyncKeyValue::isGreater(*pendingSyncKey, *last);
}

bool KSSyncManager::messagePullDue() const {
    if (connectsCovered_ < connects_) return true;
    if (!syncKeys || !pendingSyncKey || !syncKeys->is_object() || syncKeys->empty() || !syncKeys->contains("m"))
        return true;
    return pendingKeyIsNewer();
}

void KSSyncManager::syncWithServer() {
    recursiveSyncStarted = true;
    // Nothing newer: only these reads of memory. A pull in flight covers what is due.
    if (!messagePullInFlight_ && messagePullDue()) executeSyncWithServer();
    pullChannel();
    MainQueue::shared().postAfter(kPullPeriod, [] { sharedInstance().syncWithServer(); });
}

void KSSyncManager::pullChannel() { ChannelPulls::sharedInstance().pullDue(); }

void KSSyncManager::executeSyncWithServer(RestCompletion completion) {
    auto& core = KSSDKCore::sharedInstance();
    if (!core.isLoggedIn()) {
        if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::userNotLoggedIn));
        return;
    }
    if (messagePullInFlight_) {
        if (completion)
            completion(std::nullopt,
                       Error::errorWithPLError(PLError::requestIsTooFrequent, "a sync pull is already in flight"));
        return;
    }
    if (pendingSyncKey && syncKeys)
        KSUtility::loggingPrint([&] {
            return "executeSyncWithServer: pendingSyncKey(" + SyncKeyValue::text(*pendingSyncKey) + "), syncKeys(" +
                   dumpSafely(*syncKeys) + ")";
        });

    messagePullInFlight_ = true;
    pendingRaisedDuringPull_ = false;
    // The pull belongs to this user's session; a result arriving after a logout is dropped.
    const auto userID = core.currentUserID();
    const auto token = core.paloraUserAccessToken();
    const std::uint64_t covers = connects_;
    KSRequest::startRequest(
        "POST", "/sync", false, syncKeys, std::nullopt,
        [userID, token, covers, completion = std::move(completion)](std::optional<Json> response, OptionalError error) {
            auto& self = sharedInstance();
            auto& facade = KSSDKCore::sharedInstance();
            self.messagePullInFlight_ = false;
            if (facade.currentUserID() != userID || facade.paloraUserAccessToken() != token || !facade.isLoggedIn()) {
                if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::userNotLoggedIn));
                return;
            }
            if (!response && error && !self.pullRetried_) {
                // Lost on its way (a server ending its connection after so many requests, for
                // one): asked again at once rather than on the loop's next turn. Once: while
                // pulls keep failing, the loop's pace holds.
                self.pullRetried_ = true;
                self.executeSyncWithServer(completion);
                return;
            }
            if (!response || error) {
                self.endCatchUp();
                if (completion) completion(std::move(response), std::move(error));
                return;
            }
            self.pullRetried_ = false;
            if (covers > self.connectsCovered_) self.connectsCovered_ = covers;
            if (!response->is_object()) {
                if (completion) completion(std::move(response), std::nullopt);
                return;
            }

            std::size_t received = 0;
            const auto origin = self.backlogChain_ ? MessageOrigin::backlog : MessageOrigin::live;
            auto messages = response->find("messages");
            if (messages != response->end() && isArrayOfObjects(*messages)) {
                received = messages->size();
                // Lent to the delegate and left in place for the completion: no copy of the page.
                MessageDelivery::sharedInstance().deliver(messages->get_ref<Json::array_t&>(), origin);
            }
            if (received < kFullPage) self.backlogChain_ = false;
            auto& defaults = UserDefaults::standard();
            auto keys = response->find("sync_key");
            if (keys != response->end() && keys->is_object()) {
                self.syncKeys = *keys;
                defaults.set(KSSDKConstants::kSyncKeys(), *keys);
            }
            if (!self.pendingSyncKey && self.syncKeys && !self.syncKeys->empty() && self.syncKeys->contains("m")) {
                self.pendingSyncKey = (*self.syncKeys)["m"];
                self.storePendingKey();
            }

            if (received >= kFullPage) {
                self.executeSyncWithServer(completion);
            } else if (self.connectsCovered_ < self.connects_ ||
                       (self.pendingRaisedDuringPull_ && self.pendingKeyIsNewer())) {
                // Announced (or reconnected) while this pull ran: pulled now, not on the next turn.
                self.executeSyncWithServer();
            }
            if (received < kFullPage && self.connectsCovered_ >= self.connects_) self.endCatchUp();
            // The page's key goes to the file as soon as the delegate has handled the page, so
            // a process killed at any moment gets back at most the page the delegate held. It
            // is written for the process's death, without waiting for the device, while pages
            // follow each other, and made durable when the chain ends.
            defaults.synchronize(received < kFullPage ? UserDefaults::Durability::device
                                                      : UserDefaults::Durability::process);
            if (completion) completion(std::move(response), std::nullopt);
        });
}

bool KSSyncManager::isChannelPullInFlight(const std::string& channelID) const {
    return ChannelPulls::sharedInstance().isInFlight(channelID);
}

void KSSyncManager::catchUpAfterConnect() {
    ++connects_;
    if (!recursiveSyncStarted || !KSSDKCore::sharedInstance().isLoggedIn()) return;
    // A pull in flight is followed by the one this connection is owed.
    connection_.setCatchingUp(true);
    connection_.changed();
    if (!messagePullInFlight_) executeSyncWithServer();
}

void KSSyncManager::endCatchUp() {
    if (!connection_.catchingUp()) return;
    connection_.setCatchingUp(false);
    connection_.changed();
}

void KSSyncManager::storePendingKey() {
    UserDefaults::standard().set(KSSDKConstants::kPendingSyncKey(), pendingSyncKey);
}

void KSSyncManager::resetKeys() {
    pendingSyncKey.reset();
    syncKeys.reset();
    auto& defaults = UserDefaults::standard();
    defaults.remove(KSSDKConstants::kPendingSyncKey());
    defaults.remove(KSSDKConstants::kSyncKeys());
    defaults.synchronize();
}

}  // namespace palora
