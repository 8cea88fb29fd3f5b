/*
 * Derives the public connection state from the tracker's flags and the socket client's status, and
 * reports it to the application's observer. Events only call changed(), which folds a burst of
 * them into one posted task. publish then works out the state again and tells the observer only
 * when it differs from what it was last told.
 */
#include "sync/ConnectionTracker.hpp"

#include "platform/socketio/SocketIOClient.hpp"
#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

namespace palora {

std::string_view toString(ConnectionStatus status) {
    switch (status) {
        case ConnectionStatus::notLoggedIn: return "notLoggedIn";
        case ConnectionStatus::connecting: return "connecting";
        case ConnectionStatus::connected: return "connected";
        case ConnectionStatus::waitingToReconnect: return "waitingToReconnect";
        case ConnectionStatus::background: return "background";
        case ConnectionStatus::disconnected: return "disconnected";
        case ConnectionStatus::replaced: return "replaced";
    }
    return "unknown";
}

// A live connection wins over every flag. After that, replaced, background and resuming are
// checked in that order before the client's own status, so a replaced session reads as replaced
// whatever the client is doing short of being connected.
ConnectionState ConnectionTracker::state(const SocketIOClient* client) const {
    ConnectionState state;
    // Logged out: a default state, with no last error or catch-up flag copied in.
    if (!KSSDKCore::sharedInstance().isLoggedIn()) return state;
    state.lastError = lastError_;
    state.catchingUp = catchingUp_;
    const auto status = client ? client->status() : SocketIOClientStatus::notConnected;
    if (status == SocketIOClientStatus::connected) {
        state.status = ConnectionStatus::connected;
    } else if (replaced_) {
        state.status = ConnectionStatus::replaced;
    } else if (background_) {
        state.status = ConnectionStatus::background;
    } else if (resuming_) {
        state.status = ConnectionStatus::connecting;
    } else if (status == SocketIOClientStatus::disconnected) {
        state.status = ConnectionStatus::disconnected;
    } else if (auto at = client ? client->reconnectAtWallTime() : std::nullopt) {
        state.status = ConnectionStatus::waitingToReconnect;
        state.nextAttempt = at;
    } else {
        state.status = ConnectionStatus::connecting;
    }
    return state;
}

void ConnectionTracker::changed() {
    // Changes that come before the posted task runs are covered by it, since publish reads the
    // state afresh.
    if (publishQueued_) return;
    publishQueued_ = true;
    // From a task of its own: the client's status has settled (a reconnection is scheduled
    // after its "disconnect" handlers ran), and the observer never runs inside a library call.
    MainQueue::shared().post([this] {
        publishQueued_ = false;
        publish();
    });
}

void ConnectionTracker::publish() {
    auto& sync = KSSyncManager::sharedInstance();
    auto now = state(sync.webSocket.get());
    if (published_ && *published_ == now) return;
    published_ = now;
    if (auto observer = KSSDKCore::sharedInstance().connectionObserver.lock()) observer->connectionStateChanged(now);
}

}  // namespace palora
