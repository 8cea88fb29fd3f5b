#include "sync/KSSyncManager.hpp"

#include "messaging/Outbox.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "platform/socketio/SocketIOError.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/NotificationCenter.hpp>

#include <chrono>
#include <mutex>

namespace palora {

namespace {
constexpr auto kOnlineSignalPeriod = std::chrono::seconds(120);
}

KSSyncManager& KSSyncManager::sharedInstance() {
    static KSSyncManager manager;
    return manager;
}

KSSyncManager::KSSyncManager() : runtime_(Runtime::shared()) {}

void KSSyncManager::addObservers() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(NotificationCenter::didEnterBackground,
                           [](const std::string&, const Json&) { sharedInstance().appDidEnterBackground(); });
        center.addObserver(NotificationCenter::didBecomeActive,
                           [](const std::string&, const Json&) { sharedInstance().appDidBecomeActive(); });
    });
}

void KSSyncManager::initializeWebsocket() {
    webSocket = nullptr;
    const std::string host = KSRequest::chatHost();
    KSUtility::loggingPrint([&] { return "initialize socket: " + host; });

    auto& core = KSSDKCore::sharedInstance();
    SocketIOClientConfiguration configuration;
    configuration.log = core.debugEnabled.load();
    // The header set, and the access token in it, is taken once: reconnections of this
    // client reuse it, a new token needs a new client.
    configuration.extraHeaders = KSRequest::paloraHeader();
    configuration.protocol = core.configuration.socketProtocol;
    configuration.caBundle = core.configuration.caBundle;
    configuration.reconnectWait = core.configuration.socketReconnectWait;
    configuration.reconnectWaitMax = core.configuration.socketReconnectWaitMax;
    configuration.maximumFrameBytes = core.configuration.maximumSocketFrameBytes;

    auto client = SocketIOClient::create(host, std::move(configuration));
    // A session the service ends is made again after the back-off, unless the user logged in
    // elsewhere.
    client->setReconnectsAfterServerDisconnect(true);
    registerConnectionHandlers(client);
    client->connect();
    webSocket = client;
    connection_.setReplaced(false);
    connection_.setLastError(std::nullopt);
    connection_.changed();

    // One presence chain per process: a later client is served by the chain already running.
    if (!presenceChainStarted_) {
        presenceChainStarted_ = true;
        sendOnlineSignals();
    }
}

void KSSyncManager::registerConnectionHandlers(const std::shared_ptr<SocketIOClient>& client) {
    // Weak: the client owns its handlers, and the buffer goes to the client that connected,
    // whether or not it is still the current one.
    client->on("connect",
               [weak = std::weak_ptr<SocketIOClient>(client)](const std::vector<Json>&, SocketIOAckEmitter&) {
                   KSUtility::loggingPrint([] { return std::string("Palora chat connected"); });
                   if (auto connected = weak.lock()) sharedInstance().flushEmitBuffer(*connected);
                   // Announcements made while disconnected were lost: pull what they announced.
                   sharedInstance().catchUpAfterConnect();
                   sharedInstance().connection_.changed();
                   // Queued messages that waited for the connection go now.
                   Outbox::sharedInstance().connectionCameBack();
               });
    // What ended a connection or an attempt is kept for the application.
    auto ended = [](const std::vector<Json>& args, SocketIOAckEmitter&) {
        std::string reason = !args.empty() && args[0].is_string() ? args[0].get<std::string>()
                             : !args.empty() ? args[0].dump(-1, ' ', false, Json::error_handler_t::replace)
                                             : std::string("the connection ended");
        KSUtility::loggingPrint([&] { return "Palora chat disconnected: " + reason; });
        auto& self = sharedInstance();
        self.connection_.setLastError(
            SocketIOError::make(SocketIOError::Code::connectionClosed,
                                reason == "io server disconnect" ? "the service ended the session" : reason));
        self.connection_.changed();
    };
    client->on("disconnect", ended);
    client->on("error", ended);
    client->on("reconnect", [](const std::vector<Json>&, SocketIOAckEmitter&) {
        KSUtility::loggingPrint([] { return std::string("Palora chat reconnected"); });
    });
    client->on("reconnectAttempt", [](const std::vector<Json>&, SocketIOAckEmitter&) {
        KSUtility::loggingPrint([] { return std::string("Palora chat attempting to connect"); });
        sharedInstance().connection_.changed();
    });
}

void KSSyncManager::flushEmitBuffer(SocketIOClient& client) {
    if (emitBuffer.empty()) return;
    auto buffer = std::move(emitBuffer);
    emitBuffer.clear();
    for (auto& [event, items] : buffer) {
        auto error = client.emit(event, {Json(items)});
        if (!error) continue;
        // Refused (too large for this server, not JSON text, or the client left the connected
        // state): it stays for the next "connect", unless a newer emission took its place.
        KSUtility::loggingPrint([&] { return "emission of " + event + " kept: " + error->localizedDescription(); });
        emitBuffer.try_emplace(event, std::move(items));
    }
}

void KSSyncManager::initiateSocket() {
    if (webSocket) {
        reconnectChat();
    } else {
        initializeWebsocket();
    }
    if (!recursiveSyncStarted) {
        if (!pendingSyncKey) pendingSyncKey = 0;
        syncWithServer();
    }
}

void KSSyncManager::disconnectIfActive(const std::shared_ptr<SocketIOClient>& client) {
    if (!client) return;
    const auto status = client->status();
    if (status == SocketIOClientStatus::disconnected || status == SocketIOClientStatus::notConnected) return;
    KSUtility::loggingPrint([] { return std::string("disconnect socket"); });
    client->disconnect();
}

void KSSyncManager::disconnectChat() {
    MainQueue::shared().post([] {
        disconnectIfActive(sharedInstance().webSocket);
        sharedInstance().connection_.changed();
    });
}

void KSSyncManager::reconnectChat() {
    MainQueue::shared().post([] {
        auto& self = sharedInstance();
        self.connection_.setResuming(false);
        const auto& client = self.webSocket;
        // A user who logged in elsewhere is not taken back from there.
        if (!client || self.connection_.replaced()) return;
        const auto status = client->status();
        if (status == SocketIOClientStatus::connected || status == SocketIOClientStatus::connecting) return;
        KSUtility::loggingPrint([] { return std::string("Reconnect socket"); });
        client->connect();
        self.connection_.changed();
    });
}

void KSSyncManager::destroySocket() {
    KSUtility::loggingPrint([] { return std::string("destroy socket"); });
    // The step is bound to the client being dropped, not to whatever webSocket holds later.
    MainQueue::shared().post([client = webSocket] { disconnectIfActive(client); });
    webSocket = nullptr;
    connection_.setCatchingUp(false);
    connection_.changed();
}

void KSSyncManager::appDidEnterBackground() {
    connection_.setBackground(true);
    connection_.setResuming(false);
    connection_.changed();
    disconnectChat();
}

void KSSyncManager::appDidBecomeActive() {
    if (connection_.background()) connection_.setResuming(true);
    connection_.setBackground(false);
    connection_.changed();
    reconnectChat();
}

void KSSyncManager::emit(const std::string& event, std::vector<Json> items) {
    if (webSocket && webSocket->status() == SocketIOClientStatus::connected) {
        if (!webSocket->emit(event, {Json(items)})) return;
    }
    emitBuffer[event] = std::move(items);
}

void KSSyncManager::sendOnlineSignals() {
    if (webSocket && webSocket->status() == SocketIOClientStatus::connected) webSocket->emit("online");
    MainQueue::shared().postAfter(kOnlineSignalPeriod, [] { sharedInstance().sendOnlineSignals(); });
}

}  // namespace palora
