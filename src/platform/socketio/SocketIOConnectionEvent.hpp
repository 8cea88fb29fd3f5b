#pragma once

#include "platform/socketio/EngineIOOpen.hpp"
#include "platform/socketio/SocketIOPacket.hpp"

#include <string>
#include <variant>

namespace palora {

/// The Engine.IO session is open: the server's open packet arrived.
struct SocketIOConnectionOpened {
    EngineIOOpen open;
};

/// A Socket.IO packet arrived (binary packets never get here: they are dropped whole).
struct SocketIOConnectionReceived {
    SocketIOPacket packet;
};

/// The connection is over; always the last event of a connection, and sent exactly once.
struct SocketIOConnectionClosed {
    std::string reason;
};

using SocketIOConnectionEvent =
    std::variant<SocketIOConnectionOpened, SocketIOConnectionReceived, SocketIOConnectionClosed>;

}  // namespace palora
