/*
 * Keeps at most one pull per channel in flight. Each channel's Channel record lives in channels_,
 * and the keys live in the sync manager's two JSON maps. announce, pullDue and reload all end in
 * start, which marks the channel in flight and gives the messaging manager a callback that comes
 * back into finished. A request that arrives during a pull only sets again, plus againReload for a
 * reload; a reload also parks its completion in next. finished then starts that single follow-up
 * pull with next as its waiting list, before telling the ended pull's completions.
 */
#include "sync/ChannelPulls.hpp"

#include "messaging/KSMessagingManager.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

namespace palora {

namespace {

// Null when the map is absent, is not a JSON object, or has no such member.
const Json* memberOf(const std::optional<Json>& object, const std::string& name) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(name);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace

ChannelPulls& ChannelPulls::sharedInstance() {
    static ChannelPulls pulls;
    return pulls;
}

bool ChannelPulls::isInFlight(const std::string& channelID) const {
    auto it = channels_.find(channelID);
    return it != channels_.end() && it->second.inFlight;
}

bool ChannelPulls::due(const std::string& channelID) const {
    auto& sync = KSSyncManager::sharedInstance();
    const Json* pending = memberOf(sync.channelsPendingSyncKeys, channelID);
    if (!pending) return false;
    const Json* stored = memberOf(sync.channelsSyncKeys, channelID);
    // A channel with an announced key but no pulled key is due; otherwise only a strictly greater
    // announced key makes it due.
    return !stored || SyncKeyValue::isGreater(*pending, *stored);
}

void ChannelPulls::announce(const std::string& channelID, const Json& key) {
    if (channelID.empty()) return;
    auto& sync = KSSyncManager::sharedInstance();
    auto& pending = sync.channelsPendingSyncKeys;
    if (!pending || !pending->is_object()) pending = Json::object();
    const Json* known = memberOf(pending, channelID);
    // The pending key only moves forward: an announced key lower than the one already pending is
    // ignored, and an equal one rewrites it.
    if (!key.is_null() && (!known || !SyncKeyValue::isGreater(*known, key))) (*pending)[channelID] = key;
    // An announcement without a key says only that something is new: it is pulled.
    if (!key.is_null() && !due(channelID)) return;
    auto& channel = channels_[channelID];
    if (channel.inFlight) {
        channel.again = true;
        return;
    }
    start(channelID, false, {});
}

void ChannelPulls::pullDue() {
    auto& pending = KSSyncManager::sharedInstance().channelsPendingSyncKeys;
    if (!pending || !pending->is_object()) return;
    std::vector<std::string> ids;
    for (const auto& [channelID, key] : pending->items()) ids.push_back(channelID);
    for (const auto& channelID : ids)
        if (!isInFlight(channelID) && due(channelID)) start(channelID, false, {});
}

void ChannelPulls::reload(const std::string& channelID, Completion completion) {
    auto& channel = channels_[channelID];
    if (channel.inFlight) {
        channel.again = true;
        channel.againReload = true;
        channel.next.push_back(std::move(completion));
        return;
    }
    std::vector<Completion> waiting;
    waiting.push_back(std::move(completion));
    start(channelID, true, std::move(waiting));
}

void ChannelPulls::start(const std::string& channelID, bool reload, std::vector<Completion> waiting) {
    auto& channel = channels_[channelID];
    channel.inFlight = true;
    channel.waiting = std::move(waiting);
    // The callback captures the channel ID by value and reaches the manager again through
    // sharedInstance, so it holds no reference into channels_.
    auto done = [channelID](bool success) { sharedInstance().finished(channelID, success); };
    auto& messaging = KSMessagingManager::sharedInstance();
    const Json* stored = memberOf(KSSyncManager::sharedInstance().channelsSyncKeys, channelID);
    if (!reload && stored) {
        messaging.fetchMessagesFromChannel(
            channelID, SyncKeyValue::text(*stored),
            KSMessagingManager::channelPullCompletion(channelID, MessageOrigin::live, std::move(done)));
    } else {
        // Without a key of ours, the application says where its messages of the channel end.
        messaging.syncMessages(channelID, std::nullopt, std::move(done));
    }
}

void ChannelPulls::finished(const std::string& channelID, bool success) {
    auto& channel = channels_[channelID];
    channel.inFlight = false;
    // The ended pull's completions are taken out first, because start replaces waiting with the
    // follow-up's own list.
    auto waiting = std::move(channel.waiting);
    channel.waiting.clear();
    if (channel.again) {
        const bool reload = channel.againReload;
        channel.again = false;
        channel.againReload = false;
        auto next = std::move(channel.next);
        channel.next.clear();
        start(channelID, reload, std::move(next));
    }
    for (auto& completion : waiting)
        if (completion) completion(success);
}

}  // namespace palora
