#pragma once

#include <PaloraCore/Json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora {

class Runtime;
class SocketIOClient;

/// Owns the library's one real-time connection to the chat host: creates, connects,
/// reconnects and drops the Socket.IO client, follows the application between foreground and
/// background, keeps emissions made while not connected (one per event name) until the next
/// "connect", and sends the "online" presence signal every 120 seconds.
///
/// Threads: main queue only. The deferred steps (disconnect, reconnect, the presence timer)
/// are posted there too and look at the client when they run.
class KSSyncManager {
public:
    static KSSyncManager& sharedInstance();

    KSSyncManager();
    KSSyncManager(const KSSyncManager&) = delete;
    KSSyncManager& operator=(const KSSyncManager&) = delete;

    std::optional<Json> syncKeys;
    std::optional<Json> pendingSyncKey;
    std::optional<Json> channelsSyncKeys;
    std::optional<Json> channelsPendingSyncKeys;
    std::shared_ptr<SocketIOClient> webSocket;
    bool recursiveSyncStarted = false;
    /// Event name to the items of its one pending emission.
    std::map<std::string, std::vector<Json>> emitBuffer;

    /// Registers the shared instance for the background and active notifications; only the
    /// first call in the process does anything.
    static void addObservers();

    /// Creates, configures and connects a new client (the old one is dropped without being
    /// disconnected); starts the presence signal the first time.
    void initializeWebsocket();
    /// Connects the existing client again, or creates one; starts the pull loop once.
    void initiateSocket();
    /// Disconnects and drops the client.
    void destroySocket();
    /// Later on the main queue: disconnects the client if it is connecting or connected.
    void disconnectChat();
    /// Later on the main queue: connects the client if it is neither connected nor connecting.
    void reconnectChat();
    void appDidEnterBackground();
    void appDidBecomeActive();

    /// Sends the event with one argument, the array of `items`, when connected; otherwise
    /// keeps it for the next "connect", replacing a pending emission of the same name.
    void emit(const std::string& event, std::vector<Json> items);
    /// Sends "online" when connected (never buffered) and comes back 120 seconds later.
    void sendOnlineSignals();

private:
    void registerConnectionHandlers(const std::shared_ptr<SocketIOClient>& client);
    void flushEmitBuffer(SocketIOClient& client);
    static void disconnectIfActive(const std::shared_ptr<SocketIOClient>& client);
    /// Starts the message pull loop. The loop itself comes with the sync protocol; for now
    /// this only marks it as started, so that it is started once per process.
    void startPullLoop();

    bool presenceChainStarted_ = false;
    // The client held here posts to the main queue until it is destroyed with this manager:
    // taking the runtime first makes the runtime outlive it.
    [[maybe_unused]] Runtime& runtime_;
};

}  // namespace palora
