#pragma once

#include "platform/socketio/SocketIOAckEmitter.hpp"
#include "platform/socketio/SocketIOBackoff.hpp"
#include "platform/socketio/SocketIOClientConfiguration.hpp"
#include "platform/socketio/SocketIOClientStatus.hpp"
#include "platform/socketio/SocketIOConnectionEvent.hpp"
#include "platform/socketio/SocketIOEndpoint.hpp"

#include <PaloraCore/Clock.hpp>
#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace palora {

class SocketIOConnection;
class SocketIOThread;

/// A Socket.IO client of the root namespace over a TLS WebSocket (Engine.IO 4 / Socket.IO 5,
/// or Engine.IO 3 / Socket.IO 4 when configured), with automatic reconnection.
///
/// Events reach the handlers registered with on(): the server's events with their arguments,
/// and the client's own "connect" (["/"]), "disconnect" ([reason]), "reconnectAttempt"
/// ([attempt]), "reconnect" ([attempts]) and "error" ([what failed, or the server's
/// CONNECT_ERROR data]).
///
/// A frame the client cannot read ends the connection with the reason "parse error": a peer
/// that sends garbage is in a state the client cannot trust. It then reconnects as after any
/// drop.
///
/// After a drop or a failed attempt the client reconnects by itself, with a growing jittered
/// wait (a timer of the main queue) and no limit. It stays disconnected after disconnect(), after the server's
/// DISCONNECT and after the server refuses the namespace CONNECT, until connect() is called.
///
/// Threads: create it and call it on the main queue; handlers and completions run there,
/// never inside the call that caused them. The network work runs on the shared Socket.IO I/O
/// thread. Dropping the last reference closes the connection, also with I/O in flight.
class SocketIOClient : public std::enable_shared_from_this<SocketIOClient> {
public:
    using Handler = std::function<void(const std::vector<Json>& args, SocketIOAckEmitter& ack)>;
    /// The server's acknowledgement arguments, or an error (time-out, connection closed,
    /// refused emission). Called exactly once, on the main queue.
    using AckCallback = std::function<void(std::vector<Json> args, OptionalError error)>;

    /// Names the protocol keeps for itself; emit() refuses them.
    static bool isReservedEvent(const std::string& event);

    static std::shared_ptr<SocketIOClient> create(std::string url, SocketIOClientConfiguration configuration);
    ~SocketIOClient();
    SocketIOClient(const SocketIOClient&) = delete;
    SocketIOClient& operator=(const SocketIOClient&) = delete;

    SocketIOClientStatus status() const { return status_; }
    /// The Socket.IO session id while connected, else empty.
    const std::string& sid() const { return sid_; }
    /// When the next reconnection attempt is due (the main queue's clock), while waiting for it.
    std::optional<Clock::time_point> reconnectAt() const { return reconnectAt_; }
    /// The same in wall time, as it was when the attempt was scheduled.
    std::optional<Clock::wall_time_point> reconnectAtWallTime() const { return reconnectAtWall_; }
    /// Whether the server's DISCONNECT is followed by a reconnection after the back-off, as a
    /// drop is (by default the client then stays disconnected).
    void setReconnectsAfterServerDisconnect(bool reconnects) { reconnectsAfterServerDisconnect_ = reconnects; }

    /// Starts connecting unless connected or connecting already. Returns at once.
    void connect();
    /// Leaves the namespace and closes the connection; cancels a pending reconnection.
    /// Returns at once.
    void disconnect();

    void on(const std::string& event, Handler handler);

    /// Sends an event with its arguments. While connecting (before the namespace CONNECT is
    /// answered) it is held and sent once connected. Refused while disconnected, for a
    /// reserved name, for arguments that are not JSON text and for a packet larger than the
    /// server accepts.
    OptionalError emit(const std::string& event, std::vector<Json> args = {});
    /// The same, asking the server for an acknowledgement; `callback` gets its arguments or
    /// an error after `timeout` at the latest. One main-queue timer per client watches every
    /// pending acknowledgement, so answered ones leave no timer behind.
    void emit(const std::string& event, std::vector<Json> args, AckCallback callback,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct HeldPacket {
        std::string text;
        std::optional<std::uint64_t> ackId;
    };
    struct PendingAck {
        AckCallback callback;
        bool sent = false;
        Clock::time_point deadline;
        std::chrono::milliseconds timeout{};
    };
    struct AckTimer {
        Clock::time_point at;
        std::uint64_t token = 0;
    };

    SocketIOClient(std::string url, SocketIOClientConfiguration configuration);

    OptionalError prepare(const std::string& event, std::vector<Json> args, std::optional<std::uint64_t> ackId,
                          std::string& text) const;
    void send(std::string text, std::optional<std::uint64_t> ackId);

    void startAttempt();
    void endConnection(bool leaveNamespace);
    void scheduleReconnect();
    void reconnectNow(std::uint64_t token);

    void handle(std::uint64_t generation, SocketIOConnectionEvent event);
    void onOpened(const EngineIOOpen& open);
    void onPacket(SocketIOPacket packet);
    void onClosed(const std::string& reason);
    void onConnected(const Json& data);
    void onStopped(const char* event, Json detail);

    void sendAck(std::uint64_t generation, std::uint64_t id, std::vector<Json> args);
    void completeAck(std::uint64_t id, std::vector<Json> args, OptionalError error);
    /// Arms the one acknowledgement timer for the earliest deadline, unless it is armed for
    /// that deadline or an earlier one.
    void armAckTimer();
    void onAckTimer(std::uint64_t token);
    void failAcks(bool sentOnly, const std::string& reason);

    /// Calls the handlers of `event` now (inside a task of the client's own).
    void fire(const std::string& event, std::vector<Json> args, SocketIOAckEmitter ack = {});
    /// Calls them from a task of their own (for events caused by a call of the owner).
    void fireLater(const std::string& event, std::vector<Json> args);
    void log(const std::function<std::string()>& message) const;

    // Declared first so that it is destroyed last: the connection below lives on it.
    std::shared_ptr<SocketIOThread> thread_;
    const std::string url_;
    std::string endpointFailure_;  ///< why the URL was refused
    const std::optional<SocketIOEndpoint> endpoint_;
    const SocketIOClientConfiguration configuration_;

    SocketIOClientStatus status_ = SocketIOClientStatus::notConnected;
    std::shared_ptr<SocketIOConnection> connection_;
    /// Identity of the current connection; events of an older one are dropped.
    std::uint64_t generation_ = 0;
    /// Identity of the one reconnection timer that may act; bumped to cancel it.
    std::uint64_t reconnectToken_ = 0;
    bool reconnecting_ = false;
    bool reconnectsAfterServerDisconnect_ = false;
    std::optional<Clock::time_point> reconnectAt_;
    std::optional<Clock::wall_time_point> reconnectAtWall_;
    unsigned attempt_ = 0;
    SocketIOBackoff backoff_;
    std::string engineSid_;
    std::string sid_;
    /// The largest packet the server said it accepts (0: not said); kept across reconnections.
    std::size_t maxPayload_ = 0;

    std::map<std::string, std::vector<Handler>> handlers_;
    std::vector<HeldPacket> held_;
    std::map<std::uint64_t, PendingAck> acks_;
    /// The pending acknowledgements by deadline.
    std::set<std::pair<Clock::time_point, std::uint64_t>> ackDeadlines_;
    std::optional<AckTimer> ackTimer_;
    std::uint64_t nextAckTimerToken_ = 0;
    std::uint64_t nextAckId_ = 0;
};

}  // namespace palora
