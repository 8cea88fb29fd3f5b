#pragma once

#include <PaloraCore/Configuration.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// Where a Socket.IO client connects, taken from the chat host URL ("https://host:port").
/// Only TLS is spoken, so only "https" and "wss" URLs are accepted. A path in the URL is
/// not used: the client always talks to the root namespace under "/socket.io/".
struct SocketIOEndpoint {
    std::string host;  ///< without brackets for IPv6 literals
    std::string port;  ///< "443" when the URL names none
    bool hostIsAddress = false;

    static std::optional<SocketIOEndpoint> parse(std::string_view url);

    /// The Host header: the host (bracketed for IPv6) and the port unless it is 443.
    std::string hostHeader() const;
    /// "/socket.io/?EIO=4&transport=websocket" (EIO=3 for the older protocol).
    static std::string target(SocketProtocol protocol);
};

}  // namespace palora
