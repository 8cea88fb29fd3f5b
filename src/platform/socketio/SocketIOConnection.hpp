#pragma once

#include "platform/socketio/SocketIOConnectionEvent.hpp"
#include "platform/socketio/SocketIOEndpoint.hpp"

#include <PaloraCore/Configuration.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace palora {

/// One Engine.IO session over a TLS WebSocket: connect, TLS and WebSocket handshakes (each
/// with a time-out), the open packet, the heartbeat, Socket.IO packets in and out. It knows
/// nothing of namespaces, events or reconnection; SocketIOClient does.
///
/// All of its work runs on its own strand of the I/O thread, one write at a time with a queue
/// behind it. Every asynchronous step holds the connection alive, so the owner may drop it at
/// any moment. Events go to the sink on the I/O thread; SocketIOConnectionClosed is the last
/// one and comes exactly once, whatever ends the connection (abort() included).
///
/// Thread safety: the member functions may be called from any thread.
class SocketIOConnection {
public:
    struct Options {
        SocketIOEndpoint endpoint;
        std::map<std::string, std::string> headers;  ///< extra headers of the upgrade request
        std::string caBundle;                        ///< PEM file; empty for the system's store
        SocketProtocol protocol = SocketProtocol::engineIO4;
        bool log = false;
        std::size_t maximumFrameBytes = std::size_t{64} * 1024 * 1024;  ///< a longer frame ends the connection
        std::chrono::milliseconds connectTimeout{10000};                ///< name resolution and TCP connect
        std::chrono::milliseconds handshakeTimeout{10000};              ///< each of TLS, upgrade, open packet, close
    };
    using Sink = std::function<void(SocketIOConnectionEvent)>;

    /// Starts connecting at once.
    static std::shared_ptr<SocketIOConnection> start(boost::asio::io_context& context, Options options, Sink sink);

    /// Makes start() return connections of `factory` from now on instead of network ones (the
    /// fuzz targets play the server through it); an empty one restores the network. Set it
    /// before any client connects.
    using Factory = std::function<std::shared_ptr<SocketIOConnection>(Options, Sink)>;
    static void setFactory(Factory factory);

    virtual ~SocketIOConnection() = default;

    /// Sends a Socket.IO packet text as an Engine.IO message, after those sent before it.
    virtual void sendMessage(std::string packet) = 0;
    /// Sends what is queued, then closes the WebSocket politely.
    virtual void close() = 0;
    /// Ends the connection now; queued messages are dropped.
    virtual void abort() = 0;
};

}  // namespace palora
