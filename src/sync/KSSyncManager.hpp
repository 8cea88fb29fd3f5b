#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/ConnectionState.hpp>
#include <PaloraCore/Json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/ConnectionTracker.hpp"

namespace palora {

class Runtime;
class SocketIOClient;

/// Owns the library's one real-time connection to the chat host: creates, connects,
/// reconnects and drops the Socket.IO client, follows the application between foreground and
/// background, keeps emissions made while not connected (one per event name) until the next
/// "connect", and sends the "online" presence signal every 120 seconds.
///
/// Over that connection it runs the sync protocol: the service's "sync" events announce how
/// far the user's message stream has advanced (the pending key); a loop that wakes every
/// second pulls "/sync" whenever the announced key is newer than the key of the last pull,
/// page after page, and hands the messages to the sync delegate. The same events carry
/// public-channel keys and messages, dialog events, custom push data, the duplicated-session
/// signal and online-user counts. The message keys are persisted per user.
///
/// At most one message pull is in flight, and at most one pull per public channel: a key
/// announced during a pull is pulled as soon as that pull ends. An announced key that is newer
/// is pulled at once when nothing is in flight; the loop is the safety net. Every "connect"
/// is followed by a pull, which fetches what announcements missed while disconnected.
///
/// Threads: main queue only. The deferred steps (disconnect, reconnect, the presence timer,
/// the pull loop) are posted there too and look at the state when they run.
class KSSyncManager {
public:
    static KSSyncManager& sharedInstance();

    KSSyncManager();
    KSSyncManager(const KSSyncManager&) = delete;
    KSSyncManager& operator=(const KSSyncManager&) = delete;

    std::optional<Json> syncKeys;
    std::optional<Json> pendingSyncKey;
    /// Per public channel (its ID to a key): the key of its last pull, and the newest key the
    /// service announced.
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

    /// Loads the user's persisted keys into empty properties, connects (starting the pull loop
    /// once per process) and registers the "sync" handler on the current client, once per
    /// client.
    void initializeSyncing();
    /// Registers the "sync" handler on the current client unless it has one already.
    void startSyncingWithSocket();
    /// One turn of the pull loop; schedules the next one a second later.
    void syncWithServer();
    /// Pulls one page of "/sync" with the stored keys (and the next page at once after a
    /// full one). `completion` is called once per page with the response, on the main queue;
    /// a pull that cannot start completes at once with userNotLoggedIn (nobody logged in) or
    /// requestIsTooFrequent (a pull is in flight), and a pull whose user logged out meanwhile
    /// completes with userNotLoggedIn and changes nothing.
    void executeSyncWithServer(RestCompletion completion = {});
    /// The message part of a "sync" payload: the pending key, an inline channel message and
    /// the pending channel key.
    void tryProcewssMessageSync(const Json& payload);
    /// The online-user part of a "sync" payload: "t" and "n".
    void tryProcessOnlineUsers(const Json& payload);
    /// Forgets the message keys of the current user, in memory and on disk. Channel keys stay.
    void resetKeys();

    bool isMessagePullInFlight() const { return messagePullInFlight_; }
    /// The real-time connection as the application sees it.
    ConnectionState connectionState() const { return connection_.state(webSocket.get()); }
    bool isChannelPullInFlight(const std::string& channelID) const;

private:
    void registerConnectionHandlers(const std::shared_ptr<SocketIOClient>& client);
    void flushEmitBuffer(SocketIOClient& client);
    static void disconnectIfActive(const std::shared_ptr<SocketIOClient>& client);
    void handleSyncEvent(const std::vector<Json>& args);
    void dispatchEvents(const Json& payload);
    /// The loop's rule: keys missing, or the pending key newer than the last pull's "m"; or a
    /// pull owed since a "connect".
    bool messagePullDue() const;
    bool pendingKeyIsNewer() const;
    void pullChannel();
    /// A pull after every "connect" (at once, or when the pull in flight ends), since the
    /// service's announcements do not reach a disconnected client.
    void catchUpAfterConnect();
    void storePendingKey();

    /// Ends a catch-up: the chain of pulls after a connection has reached its last page, or failed.
    void endCatchUp();

    ConnectionTracker connection_;
    bool presenceChainStarted_ = false;
    /// The client that has the "sync" handler; one handler per client.
    std::weak_ptr<SocketIOClient> syncHandlerClient_;
    bool messagePullInFlight_ = false;
    /// Set when an event raised the pending key while a pull was in flight.
    bool pendingRaisedDuringPull_ = false;
    /// A pull that failed without an answer was sent again at once; cleared by an answer.
    bool pullRetried_ = false;
    /// "connect"s seen, and how many of them a successful pull has covered (it started after
    /// them); a pull is owed while the second is behind.
    std::uint64_t connects_ = 0;
    std::uint64_t connectsCovered_ = 0;
    /// The pull chain in progress is the session's first: its messages are the backlog.
    bool backlogChain_ = false;
    // The client held here posts to the main queue until it is destroyed with this manager:
    // taking the runtime first makes the runtime outlive it.
    [[maybe_unused]] Runtime& runtime_;
};

}  // namespace palora
