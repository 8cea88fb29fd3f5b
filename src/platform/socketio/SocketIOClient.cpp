/*
 * Drives one Socket.IO client on the main queue. connect() starts a SocketIOConnection on the
 * shared I/O thread, whose events return in batches through an inbox and are handled only while
 * their generation matches generation_. A server refusal or disconnect stops the client; a dropped
 * connection fails sent acknowledgements, fires "disconnect" or "error" and schedules a back-off
 * retry guarded by reconnectToken_. Emits made before the namespace is joined are held and sent on
 * connect, and acknowledgement callbacks are tracked by id with deadlines served by one main-queue
 * timer.
 */
#include "platform/socketio/SocketIOClient.hpp"

#include "platform/socketio/SocketIOConnection.hpp"
#include "platform/socketio/SocketIOError.hpp"
#include "platform/socketio/SocketIOInbox.hpp"
#include "platform/socketio/SocketIOThread.hpp"

#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <array>

namespace palora {

namespace {

// Lets std::visit take one lambda per event alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Linear scan over the six names; emit refuses any of them through prepare().
bool SocketIOClient::isReservedEvent(const std::string& event) {
    static const std::array<const char*, 6> reserved{"connect",       "connect_error", "disconnect",
                                                     "disconnecting", "newListener",   "removeListener"};
    for (const char* name : reserved)
        if (event == name) return true;
    return false;
}

std::shared_ptr<SocketIOClient> SocketIOClient::create(std::string url, SocketIOClientConfiguration configuration) {
    // Always owned by a shared_ptr, which the weak_from_this() captures throughout depend on.
    return std::shared_ptr<SocketIOClient>(new SocketIOClient(std::move(url), std::move(configuration)));
}

// The initialisers read url_ and configuration_, so those members must come earlier in the class
// than endpoint_ and backoff_; a parse failure leaves endpoint_ empty with the reason in
// endpointFailure_.
SocketIOClient::SocketIOClient(std::string url, SocketIOClientConfiguration configuration)
    : thread_(SocketIOThread::shared()),
      url_(std::move(url)),
      endpoint_(SocketIOEndpoint::parse(url_, &endpointFailure_)),
      configuration_(std::move(configuration)),
      backoff_(configuration_.reconnectWait, configuration_.reconnectWaitMax, configuration_.randomizationFactor) {}

SocketIOClient::~SocketIOClient() {
    // Aborts the connection; its later events are dropped because the inbox callback holds only a
    // weak pointer to this client.
    if (connection_) connection_->abort();
    // Every acknowledgement callback is called once, also when the client goes away first.
    for (auto& [id, ack] : acks_) {
        // Posted, not called, so the callbacks run after destruction has finished.
        MainQueue::shared().post([callback = std::move(ack.callback)] {
            callback({}, SocketIOError::make(SocketIOError::Code::connectionClosed, "the client was destroyed"));
        });
    }
}

void SocketIOClient::log(const std::function<std::string()>& message) const {
    if (configuration_.log) KSUtility::loggingPrint(message);
}

// --- Connecting, disconnecting, reconnecting

void SocketIOClient::connect() {
    // Calling connect() while an attempt or session is live does nothing; from any other state it
    // starts fresh.
    if (status_ == SocketIOClientStatus::connected || status_ == SocketIOClientStatus::connecting) return;
    // Bumping the token cancels any reconnection already posted, and the attempt count and
    // back-off start over.
    ++reconnectToken_;
    reconnecting_ = false;
    reconnectAt_.reset();
    reconnectAtWall_.reset();
    attempt_ = 0;
    backoff_.reset();
    if (!endpoint_) {
        // No attempt can ever succeed, so there is nothing to retry either.
        status_ = SocketIOClientStatus::disconnected;
        const std::string reason = "invalid socket URL: " + url_ + " (" + endpointFailure_ + ")";
        log([&] { return reason; });
        // Fired on a later queue turn, so no handler runs inside the caller's connect() call.
        fireLater("error", {reason});
        return;
    }
    status_ = SocketIOClientStatus::connecting;
    startAttempt();
}

void SocketIOClient::disconnect() {
    ++reconnectToken_;
    reconnecting_ = false;
    reconnectAt_.reset();
    reconnectAtWall_.reset();
    // Only a connecting or connected client has a connection to end and acknowledgements to fail.
    if (status_ == SocketIOClientStatus::notConnected || status_ == SocketIOClientStatus::disconnected) return;
    const bool wasConnected = status_ == SocketIOClientStatus::connected;
    status_ = SocketIOClientStatus::disconnected;
    log([] { return std::string("disconnecting"); });
    // Only a joined session sends the namespace DISCONNECT packet before closing.
    endConnection(wasConnected);
    // Fails all pending acknowledgements, including those held and never sent.
    failAcks(false, "disconnected by the client");
    if (wasConnected) fireLater("disconnect", {"io client disconnect"});
}

void SocketIOClient::startAttempt() {
    // A previous connection is aborted; the new generation below makes anything it still reports
    // stale.
    if (connection_) connection_->abort();
    // The inbox callback captures this generation, so handle() can tell this attempt's events from
    // an older one's.
    const std::uint64_t generation = ++generation_;
    SocketIOConnection::Options options;
    options.endpoint = *endpoint_;
    options.headers = configuration_.extraHeaders;
    options.caBundle = configuration_.caBundle;
    options.protocol = configuration_.protocol;
    options.log = configuration_.log;
    options.maximumFrameBytes = configuration_.maximumFrameBytes;
    options.connectTimeout = configuration_.connectTimeout;
    options.handshakeTimeout = configuration_.handshakeTimeout;
    // The connection reports on the I/O thread; everything it says is handled on the main
    // queue, in batches, and only while this client exists and the connection is still its
    // current one.
    auto inbox = SocketIOInbox::create(
        thread_->context(), [weak = weak_from_this(), generation](std::vector<SocketIOConnectionEvent> events) {
            auto self = weak.lock();
            if (!self) return;
            for (auto& event : events) self->handle(generation, std::move(event));
        });
    auto sink = [inbox](SocketIOConnectionEvent event) { inbox->push(std::move(event)); };
    connection_ = SocketIOConnection::start(thread_->context(), std::move(options), std::move(sink));
}

// Leaves the current connection behind (its later events are stale) and closes it.
void SocketIOClient::endConnection(bool leaveNamespace) {
    // Bumping the generation first makes events this connection has already queued be ignored.
    ++generation_;
    sid_.clear();
    // Messages held for a later join are dropped with the session.
    held_.clear();
    if (!connection_) return;
    if (leaveNamespace) {
        SocketIOPacket leave;
        leave.type = SocketIOPacket::Type::disconnect;
        connection_->sendMessage(*leave.encode());
    }
    connection_->close();
    connection_ = nullptr;
}

void SocketIOClient::scheduleReconnect() {
    // next() counts this attempt, so successive drops wait longer until a successful join resets
    // the back-off.
    const auto wait = backoff_.next();
    const std::uint64_t token = ++reconnectToken_;
    const auto& clock = MainQueue::shared().clock();
    reconnectAt_ = clock.now() + wait;
    // The wall time of the retry is kept alongside the steady time; both are cleared when the
    // retry runs or is cancelled.
    reconnectAtWall_ = clock.wallNow() + std::chrono::duration_cast<Clock::wall_time_point::duration>(wait);
    log([&] { return "reconnecting in " + std::to_string(wait.count()) + " ms"; });
    // Only a weak pointer is captured, so a destroyed client's retry does nothing; the token
    // discards a retry superseded by a later connect(), disconnect() or reschedule.
    MainQueue::shared().postAfter(wait, [weak = weak_from_this(), token] {
        if (auto self = weak.lock()) self->reconnectNow(token);
    });
}

void SocketIOClient::reconnectNow(std::uint64_t token) {
    // Runs only if no later schedule, connect(), disconnect() or stop has changed the token, and
    // the client is still waiting to reconnect.
    if (token != reconnectToken_ || !reconnecting_ || status_ != SocketIOClientStatus::connecting) return;
    reconnectAt_.reset();
    reconnectAtWall_.reset();
    ++attempt_;
    // attempt_ counts from 1 for the first retry after a drop; connect() and a successful join
    // reset it to 0.
    fire("reconnectAttempt", {attempt_});
    // A handler may have disconnected the client meanwhile.
    if (token != reconnectToken_ || status_ != SocketIOClientStatus::connecting) return;
    startAttempt();
}

// --- What the connection reports

void SocketIOClient::handle(std::uint64_t generation, SocketIOConnectionEvent event) {
    // Events of a connection that was ended, replaced or closed carry an old generation and are
    // dropped.
    if (generation != generation_) return;
    std::visit(Overloaded{
                   [&](SocketIOConnectionOpened& opened) { onOpened(opened.open); },
                   [&](SocketIOConnectionReceived& received) { onPacket(std::move(received.packet)); },
                   [&](SocketIOConnectionClosed& closed) { onClosed(closed.reason); },
               },
               event);
}

void SocketIOClient::onOpened(const EngineIOOpen& open) {
    engineSid_ = open.sid;
    // maxPayload_ stays 0 when the server announced none, which turns off the size check in
    // prepare().
    maxPayload_ = open.maxPayload;
    // Protocol 3 servers join the root namespace by themselves.
    if (configuration_.protocol == SocketProtocol::engineIO4) {
        SocketIOPacket join;
        join.type = SocketIOPacket::Type::connect;
        // Reached only through handle() with the current generation, so connection_ is the live
        // connection here.
        connection_->sendMessage(*join.encode());
    }
}

void SocketIOClient::onPacket(SocketIOPacket packet) {
    // Packets for any other namespace are ignored; the client joins only the root one.
    if (packet.nsp != "/") return;
    switch (packet.type) {
        case SocketIOPacket::Type::connect:
            // A CONNECT when the client is already joined is ignored.
            if (status_ == SocketIOClientStatus::connecting) onConnected(packet.data);
            return;
        case SocketIOPacket::Type::connectError:
            log([&] { return "the server refused the connection: " + packet.data.dump(); });
            onStopped("error", std::move(packet.data));
            return;
        case SocketIOPacket::Type::disconnect:
            log([] { return std::string("the server disconnected the client"); });
            // A server DISCONNECT of a joined session is treated as a drop when
            // reconnectsAfterServerDisconnect_ is set: the connection is ended first, then
            // onClosed() schedules the retry.
            if (reconnectsAfterServerDisconnect_ && status_ == SocketIOClientStatus::connected) {
                // As after a drop: the session ended, the client comes back after the back-off.
                endConnection(false);
                onClosed("io server disconnect");
                return;
            }
            onStopped("disconnect", "io server disconnect");
            return;
        case SocketIOPacket::Type::event: {
            if (status_ != SocketIOClientStatus::connected) return;
            // Element 0 is the event name; the remaining elements become the handler arguments.
            std::string name = packet.data[0].get<std::string>();
            std::vector<Json> args(std::make_move_iterator(packet.data.begin() + 1),
                                   std::make_move_iterator(packet.data.end()));
            SocketIOAckEmitter ack;
            // Only an event carrying an id gets a working emitter; its answer is tied to this
            // generation, so a reply after a reconnect is not sent on the new connection.
            if (packet.id) {
                ack = SocketIOAckEmitter(
                    [weak = weak_from_this(), generation = generation_, id = *packet.id](std::vector<Json> a) {
                        if (auto self = weak.lock()) self->sendAck(generation, id, std::move(a));
                    });
            }
            fire(name, std::move(args), std::move(ack));
            return;
        }
        case SocketIOPacket::Type::ack: {
            std::vector<Json> args(std::make_move_iterator(packet.data.begin()),
                                   std::make_move_iterator(packet.data.end()));
            // The ack's data array becomes the callback's arguments, with no error.
            completeAck(*packet.id, std::move(args), std::nullopt);
            return;
        }
        default: return;  // binary packets never get here
    }
}

void SocketIOClient::onConnected(const Json& data) {
    status_ = SocketIOClientStatus::connected;
    // Uses the namespace sid from the CONNECT data when it is a string, else the Engine.IO session
    // id from the open packet.
    sid_ = data.is_object() && data.contains("sid") && data["sid"].is_string() ? data["sid"].get<std::string>()
                                                                               : engineSid_;
    log([&] { return "connected, sid " + sid_; });
    const bool wasReconnecting = reconnecting_;
    const unsigned attempts = attempt_;
    reconnecting_ = false;
    attempt_ = 0;
    backoff_.reset();

    // Moved out first: send() now sees the client connected and sends each held packet in order,
    // marking its acknowledgement as sent.
    auto held = std::move(held_);
    held_.clear();
    for (auto& packet : held) send(std::move(packet.text), packet.ackId);

    // If a "connect" handler disconnects, the generation changes and "reconnect" is not fired.
    const std::uint64_t generation = generation_;
    fire("connect", {"/"});
    if (wasReconnecting && generation == generation_) fire("reconnect", {attempts});
}

// The server ended the session (DISCONNECT) or refused it (CONNECT_ERROR): no reconnection.
void SocketIOClient::onStopped(const char* event, Json detail) {
    status_ = SocketIOClientStatus::disconnected;
    reconnecting_ = false;
    reconnectAt_.reset();
    reconnectAtWall_.reset();
    ++reconnectToken_;
    endConnection(false);
    // Fails every pending acknowledgement, held or sent, with a reason matching the event.
    failAcks(false, event == std::string("error") ? "the server refused the connection" : "disconnected by the server");
    fire(event, {std::move(detail)});
}

void SocketIOClient::onClosed(const std::string& reason) {
    connection_ = nullptr;
    ++generation_;
    sid_.clear();
    failAcks(true, "the connection closed: " + reason);
    const bool wasConnected = status_ == SocketIOClientStatus::connected;
    // A drop leads to a retry: the client stays connecting, and "disconnect" fires only if the
    // session had joined, "error" otherwise.
    status_ = SocketIOClientStatus::connecting;
    reconnecting_ = true;
    const std::uint64_t token = reconnectToken_;
    fire(wasConnected ? "disconnect" : "error", {reason});
    // A handler may have called disconnect() or connect() meanwhile.
    if (token != reconnectToken_ || status_ != SocketIOClientStatus::connecting || connection_) return;
    scheduleReconnect();
}

// --- Emitting and acknowledging

OptionalError SocketIOClient::prepare(const std::string& event, std::vector<Json> args,
                                      std::optional<std::uint64_t> ackId, std::string& text) const {
    if (isReservedEvent(event))
        return SocketIOError::make(SocketIOError::Code::reservedEvent, "\"" + event + "\" is a reserved event name");
    // Emits are accepted while connecting and held until the join; only a client that is neither
    // connecting nor connected refuses them.
    if (status_ != SocketIOClientStatus::connected && status_ != SocketIOClientStatus::connecting)
        return SocketIOError::make(SocketIOError::Code::notConnected, "the client is not connected");
    SocketIOPacket packet;
    packet.type = SocketIOPacket::Type::event;
    packet.id = ackId;
    packet.data = Json::array();
    packet.data.push_back(event);
    for (auto& arg : args) packet.data.push_back(std::move(arg));
    auto encoded = packet.encode();
    if (!encoded)
        return SocketIOError::make(SocketIOError::Code::invalidPayload, "the arguments are not valid JSON text");
    // The Engine.IO type adds one byte on the wire.
    if (maxPayload_ > 0 && encoded->size() + 1 > maxPayload_)
        return SocketIOError::make(
            SocketIOError::Code::payloadTooLarge,
            "the packet is larger than the server accepts (" + std::to_string(maxPayload_) + " bytes)");
    text = std::move(*encoded);
    return std::nullopt;
}

void SocketIOClient::send(std::string text, std::optional<std::uint64_t> ackId) {
    // Before the join the text is queued with its ack id; onConnected() replays the queue in
    // order.
    if (status_ != SocketIOClientStatus::connected) {
        held_.push_back({std::move(text), ackId});
        return;
    }
    if (ackId) {
        auto it = acks_.find(*ackId);
        // The sent flag decides which acknowledgements a dropped connection fails: only those
        // actually sent.
        if (it != acks_.end()) it->second.sent = true;
    }
    connection_->sendMessage(std::move(text));
}

OptionalError SocketIOClient::emit(const std::string& event, std::vector<Json> args) {
    std::string text;
    if (auto error = prepare(event, std::move(args), std::nullopt, text)) {
        log([&] { return "emit of \"" + event + "\" refused: " + error->localizedDescription(); });
        return error;
    }
    send(std::move(text), std::nullopt);
    return std::nullopt;
}

void SocketIOClient::emit(const std::string& event, std::vector<Json> args, AckCallback callback,
                          std::chrono::milliseconds timeout) {
    // The id is taken even when the emit is refused, so an id is never handed out twice.
    const std::uint64_t id = nextAckId_++;
    std::string text;
    if (auto error = prepare(event, std::move(args), id, text)) {
        log([&] { return "emit of \"" + event + "\" refused: " + error->localizedDescription(); });
        // A refused emit still answers the callback, but on a later queue turn, never inside
        // emit().
        MainQueue::shared().post([callback = std::move(callback), error = *error] { callback({}, error); });
        return;
    }
    const auto deadline = MainQueue::shared().clock().now() + timeout;
    // The deadline runs from the emit, not from the join, so time spent held counts against it.
    acks_[id] = PendingAck{std::move(callback), false, deadline, timeout};
    ackDeadlines_.emplace(deadline, id);
    armAckTimer();
    send(std::move(text), id);
}

void SocketIOClient::sendAck(std::uint64_t generation, std::uint64_t id, std::vector<Json> args) {
    // An acknowledgement belongs to the connection that asked for it.
    if (generation != generation_ || status_ != SocketIOClientStatus::connected) return;
    SocketIOPacket packet;
    packet.type = SocketIOPacket::Type::ack;
    packet.id = id;
    packet.data = Json::array();
    for (auto& arg : args) packet.data.push_back(std::move(arg));
    auto text = packet.encode();
    if (!text) {
        log([] { return std::string("acknowledgement dropped: its arguments are not valid JSON text"); });
        return;
    }
    connection_->sendMessage(std::move(*text));
}

void SocketIOClient::completeAck(std::uint64_t id, std::vector<Json> args, OptionalError error) {
    auto it = acks_.find(id);
    if (it == acks_.end()) return;  // answered, timed out or failed already
    auto callback = std::move(it->second.callback);
    // Deadline and entry are removed before the call, so a callback that emits or disconnects sees
    // an updated table and this id cannot complete twice.
    ackDeadlines_.erase({it->second.deadline, id});
    acks_.erase(it);
    callback(std::move(args), std::move(error));
}

void SocketIOClient::armAckTimer() {
    if (ackDeadlines_.empty()) return;
    const Clock::time_point next = ackDeadlines_.begin()->first;
    // An armed timer due no later than the earliest deadline already covers it.
    if (ackTimer_ && ackTimer_->at <= next) return;
    // A timer armed for later is left to find that it was replaced.
    const std::uint64_t token = ++nextAckTimerToken_;
    ackTimer_ = AckTimer{next, token};
    auto& queue = MainQueue::shared();
    const auto now = queue.clock().now();
    queue.postAfter(next > now ? next - now : Clock::duration::zero(), [weak = weak_from_this(), token] {
        if (auto self = weak.lock()) self->onAckTimer(token);
    });
}

void SocketIOClient::onAckTimer(std::uint64_t token) {
    // Only the most recently armed timer acts; superseded ones return here.
    if (!ackTimer_ || ackTimer_->token != token) return;
    ackTimer_.reset();
    const auto now = MainQueue::shared().clock().now();
    // A callback may emit again, and so add deadlines: the earliest is looked up each time.
    while (!ackDeadlines_.empty() && ackDeadlines_.begin()->first <= now) {
        const std::uint64_t id = ackDeadlines_.begin()->second;
        const auto it = acks_.find(id);
        if (it == acks_.end()) {
            ackDeadlines_.erase(ackDeadlines_.begin());
            continue;
        }
        const auto timeout = it->second.timeout;
        completeAck(id, {},
                    SocketIOError::make(SocketIOError::Code::ackTimeout,
                                        "no acknowledgement within " + std::to_string(timeout.count()) + " ms"));
    }
    armAckTimer();
}

void SocketIOClient::failAcks(bool sentOnly, const std::string& reason) {
    for (auto it = acks_.begin(); it != acks_.end();) {
        // With sentOnly, held acknowledgements survive a drop and can still be sent after the next
        // join.
        if (sentOnly && !it->second.sent) {
            ++it;
            continue;
        }
        // Callbacks are posted, not called, so they run after the table is updated and cannot
        // re-enter this loop.
        MainQueue::shared().post([callback = std::move(it->second.callback), reason] {
            callback({}, SocketIOError::make(SocketIOError::Code::connectionClosed, reason));
        });
        ackDeadlines_.erase({it->second.deadline, it->first});
        it = acks_.erase(it);
    }
}

// --- Handlers

void SocketIOClient::on(const std::string& event, Handler handler) { handlers_[event].push_back(std::move(handler)); }

void SocketIOClient::fire(const std::string& event, std::vector<Json> args, SocketIOAckEmitter ack) {
    auto it = handlers_.find(event);
    if (it == handlers_.end()) return;
    // A copy: a handler may register further handlers while these run.
    const auto handlers = it->second;
    // Handlers run in registration order.
    for (const auto& handler : handlers) handler(args, ack);
}

void SocketIOClient::fireLater(const std::string& event, std::vector<Json> args) {
    // Holds a weak pointer, so an event for a client destroyed before the queue runs it is
    // dropped.
    MainQueue::shared().post([weak = weak_from_this(), event, args = std::move(args)]() mutable {
        if (auto self = weak.lock()) self->fire(event, std::move(args));
    });
}

}  // namespace palora
