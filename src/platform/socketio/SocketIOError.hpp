#pragma once

#include <PaloraCore/Error.hpp>

#include <string>

namespace palora {

/// Errors of the Socket.IO client, in their own domain.
class SocketIOError {
public:
    static constexpr const char* domain = "SocketIOClient";

    enum class Code : int {
        notConnected = 1,      ///< emitted while disconnected
        reservedEvent = 2,     ///< the event name belongs to the protocol
        invalidPayload = 3,    ///< the arguments cannot be written as JSON text
        ackTimeout = 4,        ///< no acknowledgement within the time given
        connectionClosed = 5,  ///< the connection ended before the acknowledgement came
        payloadTooLarge = 6,   ///< larger than the server accepts (it would drop the connection)
    };

    static Error make(Code code, const std::string& reason);
};

}  // namespace palora
