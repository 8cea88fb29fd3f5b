/*
 * Implements the Engine.IO connection behind SocketIOClient as a Boost.Beast WebSocket over TLS. A
 * connection resolves the host, connects over TCP, runs the TLS handshake with peer and host-name
 * checks, upgrades to WebSocket, then waits for the Engine.IO open packet. All of its work runs on
 * one strand, so sendMessage(), close() and abort() only post a task there. Every incoming frame
 * goes once through EngineIOFrameReader, and its result reaches the owner through the sink as an
 * opened, received or closed event. A single deadline timer bounds each phase and, once open, the
 * heartbeat. finish() ends the connection once, whatever the cause, and the closed event is the
 * sink's last call.
 */
#include "platform/socketio/SocketIOConnection.hpp"

#include "foundation/Redaction.hpp"
#include "platform/socketio/EngineIOFrameReader.hpp"
#include "platform/socketio/EngineIOPacket.hpp"

#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/Version.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <deque>
#include <source_location>

namespace palora {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A frame in a debug line: long payloads (a megabyte of event data) are cut short.
std::string preview(std::string_view frame) {
    // Frames up to 300 bytes are shown whole; a 1000-byte frame shows its first 300 characters
    // followed by "... (1000 bytes)".
    constexpr std::size_t limit = 300;
    if (frame.size() <= limit) return std::string(frame);
    return std::string(frame.substr(0, limit)) + "... (" + std::to_string(frame.size()) + " bytes)";
}

// A Socket.IO packet in a debug line, its "token" members hidden.
std::string shownPacket(SocketIOPacket packet) {
    // The packet is taken by value, so the redaction changes only the copy that is shown.
    packet.data = Redaction::json(packet.data);
    const auto text = packet.encode();
    // encode() returns an optional: data that cannot be written as JSON text gets a placeholder
    // instead.
    return text ? preview(*text) : std::string("(not valid JSON text)");
}

// An Engine.IO frame in a debug line: a message shows its packet as above; what cannot be
// read shows its size only, since nothing in it can be told apart as a secret.
std::string shownFrame(std::string_view frame) {
    // Only frames whose first character is the message type are parsed as Socket.IO packets; any
    // other frame is shown through preview() as it is.
    if (frame.empty() || static_cast<EngineIOPacket::Type>(frame[0]) != EngineIOPacket::Type::message)
        return preview(frame);
    // Puts the Engine.IO type character back in front of the redacted packet text.
    if (auto packet = SocketIOPacket::parse(frame.substr(1))) return frame[0] + shownPacket(std::move(*packet));
    return "(" + std::to_string(frame.size()) + " bytes)";
}

// The TLS settings are fixed before the stream makes its SSL object from them.
ssl::context makeTlsContext(const std::string& caBundle, std::string& failure) {
    ssl::context context(ssl::context::tls_client);
    // Switching off SSLv2, SSLv3, TLS 1.0 and TLS 1.1 leaves TLS 1.2 and later.
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context.set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (caBundle.empty()) {
        context.set_default_verify_paths(ec);
    } else {
        context.load_verify_file(caBundle, ec);
    }
    // Nothing is thrown: the context is returned either way, and resolve() ends the connection
    // with this failure before any network work starts.
    if (ec)
        failure = "cannot load the certificate authorities (" + (caBundle.empty() ? "system store" : caBundle) +
                  "): " + ec.message();
    return context;
}

class BeastConnection final : public SocketIOConnection, public std::enable_shared_from_this<BeastConnection> {
public:
    // Members are initialised in declaration order, and tlsFailure_ is declared before tls_, so
    // the string exists when makeTlsContext writes into it. buffer_ gets maximumFrameBytes as its
    // largest size, which is what makes an oversized frame fail with buffer_overflow in onRead().
    BeastConnection(net::io_context& context, Options options, Sink sink)
        : options_(std::move(options)),
          sink_(std::move(sink)),
          strand_(net::make_strand(context)),
          tls_(makeTlsContext(options_.caBundle, tlsFailure_)),
          resolver_(strand_),
          ws_(strand_, tls_),
          deadline_(strand_),
          pingTimer_(strand_),
          buffer_(options_.maximumFrameBytes) {}

    // Kept out of the constructor because shared_from_this() cannot be used until a shared_ptr
    // owns the object.
    void begin() {
        net::post(strand_, [self = shared_from_this()] { self->resolve(); });
    }

    void sendMessage(std::string packet) override {
        net::post(strand_, [self = shared_from_this(), packet = std::move(packet)]() mutable {
            // Wrapped as an Engine.IO message here. queue() drops it without a word once the
            // connection has finished or started closing.
            self->queue(EngineIOPacket::encode(EngineIOPacket::Type::message, packet));
        });
    }

    void close() override {
        net::post(strand_, [self = shared_from_this()] {
            if (self->finished_) return;
            self->closeRequested_ = true;
            // The close is finished at once before the upgrade; after it, closeRequested_ lets
            // pump() drain the queued writes and then start the close handshake.
            if (!self->upgraded_) return self->finish("closed by the client");
            // Bounds the whole goodbye: the queued writes and the close handshake.
            self->armDeadline(self->options_.handshakeTimeout, "close timed out");
            self->pump();
        });
    }

    void abort() override {
        // Unlike close(), this drops any queued writes and skips the WebSocket close handshake.
        net::post(strand_, [self = shared_from_this()] { self->finish("closed by the client"); });
    }

private:
    bool isEngineIO4() const { return options_.protocol == SocketProtocol::engineIO4; }

    void log(const std::function<std::string()>& message,
             std::source_location where = std::source_location::current()) {
        if (options_.log) KSUtility::loggingPrint(message, where);
    }

    // --- Connecting: resolve, TCP, TLS, WebSocket upgrade, then wait for the open packet.

    void resolve() {
        if (finished_) return;
        if (!tlsFailure_.empty()) return finish(tlsFailure_);
        log([&] {
            return "connecting to " + options_.endpoint.hostHeader() + options_.endpoint.target(options_.protocol);
        });
        // One deadline covers both the name resolution and the TCP connect.
        armDeadline(options_.connectTimeout, "connection timed out");
        resolver_.async_resolve(options_.endpoint.host, options_.endpoint.port,
                                beast::bind_front_handler(&BeastConnection::onResolve, shared_from_this()));
    }

    void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (finished_) return;
        if (ec) return finish("cannot resolve " + options_.endpoint.host + ": " + ec.message());
        beast::get_lowest_layer(ws_).async_connect(
            results, beast::bind_front_handler(&BeastConnection::onConnect, shared_from_this()));
    }

    void onConnect(beast::error_code ec, const tcp::endpoint&) {
        if (finished_) return;
        if (ec) return finish("cannot connect: " + ec.message());
        // Small frames go out at once: with Nagle's algorithm an emission that waits for the
        // server's delayed ACK of the one before it costs about 40 ms.
        beast::error_code noDelay;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), noDelay);
        // Failure is only logged; the connection goes on without the option.
        if (noDelay) log([&] { return "cannot set TCP_NODELAY: " + noDelay.message(); });
        auto& stream = ws_.next_layer();
        // SNI carries host names only; an address literal is checked against the certificate's
        // IP entries instead.
        if (!options_.endpoint.hostIsAddress &&
            !SSL_set_tlsext_host_name(stream.native_handle(), options_.endpoint.host.c_str()))
            return finish("cannot set the TLS server name");
        stream.set_verify_mode(ssl::verify_peer);
        stream.set_verify_callback(ssl::host_name_verification(options_.endpoint.host));
        armDeadline(options_.handshakeTimeout, "TLS handshake timed out");
        stream.async_handshake(ssl::stream_base::client,
                               beast::bind_front_handler(&BeastConnection::onTlsHandshake, shared_from_this()));
    }

    void onTlsHandshake(beast::error_code ec) {
        if (finished_) return;
        if (ec) return finish("TLS handshake failed: " + ec.message());
        // Time-outs are ours (deadline_); the heartbeat replaces WebSocket keep-alive pings.
        ws_.set_option(
            websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        ws_.set_option(
            websocket::stream_base::decorator([headers = options_.headers](websocket::request_type& request) {
                request.set(beast::http::field::user_agent, std::string("PaloraCore/") + kLibraryVersion);
                // The configured headers are set after the User-Agent, so a configured User-Agent
                // replaces the default one.
                for (const auto& [name, value] : headers) request.set(name, value);
            }));
        log([&] { return "upgrade request headers: " + Json(Redaction::headers(options_.headers)).dump(); });
        armDeadline(options_.handshakeTimeout, "WebSocket handshake timed out");
        ws_.async_handshake(upgradeResponse_, options_.endpoint.hostHeader(),
                            options_.endpoint.target(options_.protocol),
                            beast::bind_front_handler(&BeastConnection::onUpgrade, shared_from_this()));
    }

    void onUpgrade(beast::error_code ec) {
        if (finished_) return;
        if (ec) {
            std::string reason = "WebSocket handshake failed: " + ec.message();
            const unsigned status = upgradeResponse_.result_int();
            // 0 means no HTTP response was read, and 101 is the normal switch of protocols; a 403
            // reply adds " (HTTP 403)" to the reason.
            if (status != 0 && status != 101) reason += " (HTTP " + std::to_string(status) + ")";
            return finish(reason);
        }
        upgraded_ = true;
        // Outgoing messages are sent as text frames.
        ws_.text(true);
        // The server's announced maximum is what it accepts, not what it sends: messages are
        // limited by the client's own setting, through the buffer's size (a message over
        // Beast's own limit would fail the WebSocket before we could say why).
        ws_.read_message_max(0);
        // The same timer now waits for the open packet; handleOpen() replaces it with the
        // heartbeat deadline.
        armDeadline(options_.handshakeTimeout, "no open packet from the server");
        read();
        // Sends the writes that queue() accepted before the upgrade, since pump() holds them back
        // until upgraded_ is set.
        pump();
    }

    // --- Reading: every frame is parsed once, here.

    void read() { ws_.async_read(buffer_, beast::bind_front_handler(&BeastConnection::onRead, shared_from_this())); }

    void onRead(beast::error_code ec, std::size_t) {
        if (finished_) return;
        if (ec == websocket::error::buffer_overflow)
            return finish("frame larger than the client's maximum of " + std::to_string(options_.maximumFrameBytes) +
                          " bytes");
        // A WebSocket close from the server is reported as "transport close"; any other error
        // keeps its message.
        if (ec) return finish(ec == websocket::error::closed ? "transport close" : "transport error: " + ec.message());
        const auto data = buffer_.data();
        const std::string_view frame(static_cast<const char*>(data.data()), data.size());
        if (ws_.got_text()) {
            handleText(frame);
        } else {
            handleBinary(frame.size());
        }
        // The whole buffer is consumed before the next read. A handler above may have finished the
        // connection, in which case no new read starts.
        buffer_.consume(buffer_.size());
        if (!finished_) read();
    }

    void handleBinary(std::size_t size) {
        // The reader's step is always read as Dropped here; a binary frame is only logged.
        auto step = reader_.binary(size);
        log([&] {
            return std::string(std::get<EngineIOFrameReader::Dropped>(step).what) + " (" + std::to_string(size) +
                   " bytes)";
        });
    }

    void handleText(std::string_view frame) {
        // Once close() has been asked for, an open packet is no longer accepted.
        auto step = reader_.text(frame, /*mayOpen=*/!closeRequested_);
        if (std::holds_alternative<EngineIOFrameReader::Unreadable>(step)) {
            parseError(frame.size());
        } else if (auto* dropped = std::get_if<EngineIOFrameReader::Dropped>(&step)) {
            log([&] { return dropped->what + std::string(": ") + shownFrame(frame); });
        } else if (std::holds_alternative<EngineIOFrameReader::InvalidOpen>(step)) {
            // substr(1) skips the type character, so only the packet's body is shown.
            finish("invalid open packet: " + preview(frame.substr(1)));
        } else if (auto* opened = std::get_if<EngineIOFrameReader::Opened>(&step)) {
            handleOpen(opened->open);
        } else if (auto* received = std::get_if<EngineIOFrameReader::Received>(&step)) {
            log([&] { return "received: " + shownPacket(received->packet); });
            sink_(SocketIOConnectionReceived{std::move(received->packet)});
        } else {
            handleControl(std::get<EngineIOFrameReader::Control>(step).type);
        }
    }

    void handleControl(EngineIOPacket::Type type) {
        switch (type) {
            case EngineIOPacket::Type::close: return finish("the server closed the session");
            case EngineIOPacket::Type::ping:
                // Protocol 4: the server pings, the client answers and watches the interval.
                if (isEngineIO4() && !closeRequested_) {
                    queue(EngineIOPacket::encode(EngineIOPacket::Type::pong));
                    // Each ping re-arms the deadline. With an interval of 25000 ms and a time-out
                    // of 20000 ms, 45000 ms without a ping ends the connection.
                    armDeadline(open_.pingInterval + open_.pingTimeout, "ping timeout");
                }
                return;
            case EngineIOPacket::Type::pong:
                if (!isEngineIO4() && !closeRequested_) {
                    // Protocol 3: a pong clears the wait that schedulePing() started.
                    awaitingPong_ = false;
                    disarmDeadline();
                }
                return;
            default: return;
        }
    }

    void handleOpen(const EngineIOOpen& open) {
        // Kept because the heartbeat reads the interval and the time-out from it.
        open_ = open;
        log([&] {
            return "open: sid " + open_.sid + ", ping interval " + std::to_string(open_.pingInterval.count()) +
                   " ms, ping timeout " + std::to_string(open_.pingTimeout.count()) + " ms, max payload " +
                   std::to_string(open_.maxPayload);
        });
        if (isEngineIO4()) {
            armDeadline(open_.pingInterval + open_.pingTimeout, "ping timeout");
        } else {
            // Removes the "no open packet" deadline; from here on, the client's own pings arm it.
            disarmDeadline();
            schedulePing();
        }
        // Sent to the sink only after the heartbeat is set up.
        sink_(SocketIOConnectionOpened{open_});
    }

    // A peer that sends what cannot be read is in a state we cannot trust: the connection
    // ends, and the owner reconnects.
    void parseError(std::size_t frameSize) {
        log([&] { return "unreadable frame (" + std::to_string(frameSize) + " bytes)"; });
        finish("parse error");
    }

    // --- Heartbeat and time-outs.

    // Protocol 3: the client pings every interval and expects a pong within the time-out.
    void schedulePing() {
        pingTimer_.expires_after(open_.pingInterval);
        pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            // A cancelled timer, a finished connection or a requested close ends the chain of
            // pings.
            if (ec || self->finished_ || self->closeRequested_) return;
            self->queue(EngineIOPacket::encode(EngineIOPacket::Type::ping));
            // Only the first unanswered ping arms the deadline, so the time-out runs from that
            // ping and is not pushed back by later ones.
            if (!self->awaitingPong_) {
                self->awaitingPong_ = true;
                self->armDeadline(self->open_.pingTimeout, "ping timeout");
            }
            self->schedulePing();
        });
    }

    void armDeadline(std::chrono::milliseconds after, const char* reason) {
        // One deadline at a time: arming again replaces both its reason and its expiry.
        deadlineReason_ = reason;
        deadline_.expires_after(after);
        deadline_.async_wait(beast::bind_front_handler(&BeastConnection::onDeadline, shared_from_this()));
    }

    // Moving the expiry to the largest time point cancels the pending wait, which then finds the
    // expiry in the future and does nothing.
    void disarmDeadline() { deadline_.expires_at(net::steady_timer::time_point::max()); }

    // The error code is ignored: cancelled waits, replaced waits and real expiries are told apart
    // only by finished_ and the expiry time.
    void onDeadline(beast::error_code) {
        // A wait that was overtaken by a new deadline finds the expiry moved on.
        if (finished_ || deadline_.expiry() > net::steady_timer::clock_type::now()) return;
        finish(deadlineReason_);
    }

    // --- Writing: one write in flight, the rest queued behind it.

    void queue(std::string frame) {
        // After finish() or once the close handshake has begun, frames are dropped.
        if (finished_ || closing_) return;
        log([&] { return "send: " + shownFrame(frame); });
        writes_.push_back(std::move(frame));
        pump();
    }

    void pump() {
        if (finished_ || writing_ || !upgraded_ || closing_) return;
        if (writes_.empty()) {
            // With nothing left to write after close(), the close handshake can start.
            if (closeRequested_) startClose();
            return;
        }
        writing_ = true;
        // The buffer points at the deque's front element, which stays in place while more frames
        // are pushed behind it. It is popped only in onWrite().
        ws_.async_write(net::buffer(writes_.front()),
                        beast::bind_front_handler(&BeastConnection::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code ec, std::size_t) {
        // Cleared before the finished_ check so that the flag always matches the writes actually
        // in flight.
        writing_ = false;
        if (finished_) return;
        if (ec) return finish("write failed: " + ec.message());
        writes_.pop_front();
        pump();
    }

    void startClose() {
        // closing_ stops queue() and pump() from starting any more writes during the close
        // handshake.
        closing_ = true;
        pingTimer_.cancel();
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->finish("closed by the client"); });
    }

    // --- The end: once, whatever the cause.

    void finish(const std::string& reason) {
        if (finished_) return;
        finished_ = true;
        log([&] { return "connection closed: " + reason; });
        deadline_.cancel();
        pingTimer_.cancel();
        resolver_.cancel();
        // The queue stays: a write in flight still reads its front. It goes with the connection.
        beast::get_lowest_layer(ws_).close();
        // The sink is moved out and cleared before it is called, so the closed event is the last
        // thing the owner receives.
        auto sink = std::move(sink_);
        sink_ = nullptr;
        sink(SocketIOConnectionClosed{reason});
    }

    const Options options_;
    Sink sink_;
    std::string tlsFailure_;
    net::strand<net::io_context::executor_type> strand_;
    ssl::context tls_;
    tcp::resolver resolver_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    net::steady_timer deadline_;
    // Points only at string literals passed to armDeadline().
    const char* deadlineReason_ = "";
    net::steady_timer pingTimer_;
    websocket::response_type upgradeResponse_;
    beast::flat_buffer buffer_;
    // The front element is the write in flight while writing_ is set.
    std::deque<std::string> writes_;
    EngineIOFrameReader reader_;
    EngineIOOpen open_;
    // Set only after the WebSocket upgrade; before that, pump() holds back writes.
    bool upgraded_ = false;
    bool awaitingPong_ = false;
    bool writing_ = false;
    // close() was called: pings stop, open packets are refused, and pump() closes once the queue
    // is empty.
    bool closeRequested_ = false;
    // The WebSocket close handshake has started.
    bool closing_ = false;
    bool finished_ = false;
};

}  // namespace

namespace {
SocketIOConnection::Factory& installedFactory() {
    // Empty until setFactory() installs one.
    static SocketIOConnection::Factory factory;
    return factory;
}
}  // namespace

// Setting an empty factory makes start() build Beast connections again.
void SocketIOConnection::setFactory(Factory factory) { installedFactory() = std::move(factory); }

std::shared_ptr<SocketIOConnection> SocketIOConnection::start(boost::asio::io_context& context, Options options,
                                                              Sink sink) {
    // An installed factory builds the connection instead, and the io_context is not passed to it.
    if (const auto& factory = installedFactory()) return factory(std::move(options), std::move(sink));
    auto connection = std::make_shared<BeastConnection>(context, std::move(options), std::move(sink));
    // Called only after make_shared, since begin() needs shared_from_this().
    connection->begin();
    return connection;
}

}  // namespace palora
