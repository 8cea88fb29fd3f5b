#pragma once

#include "platform/socketio/SocketIOBackoff.hpp"

#include <PaloraCore/Configuration.hpp>

#include <chrono>
#include <map>
#include <string>

namespace palora {

/// How a SocketIOClient connects. WebSocket is its only transport, so there is no transport
/// option; there is no namespace option either (root namespace). The Engine.IO path and any
/// extra query parameters come from the client's URL (SocketIOEndpoint).
struct SocketIOClientConfiguration {
    /// Debug lines through KSUtility::loggingPrint (which also needs the facade's debug flag).
    bool log = false;
    /// Sent with every upgrade request, the first and every reconnection.
    std::map<std::string, std::string> extraHeaders;
    SocketProtocol protocol = SocketProtocol::engineIO4;
    /// PEM file of trusted authorities; empty for the system's store.
    std::string caBundle;
    /// The longest frame the client reads; a longer one ends the connection.
    std::size_t maximumFrameBytes = std::size_t{64} * 1024 * 1024;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds handshakeTimeout{10000};
    /// Reconnection back-off: first wait, largest wait, jitter as a fraction of the wait.
    std::chrono::milliseconds reconnectWait{1000};
    std::chrono::milliseconds reconnectWaitMax{5000};
    double randomizationFactor = 0.5;
};

}  // namespace palora
