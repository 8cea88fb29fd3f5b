#pragma once

#include <PaloraCore/Configuration.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// Where a Socket.IO client connects, taken from the chat host URL
/// ("https://host:port[/path/][?query]"). Only TLS is spoken, so only "https" and "wss" URLs
/// are accepted.
///
/// The URL is used whole or refused: its path is the Engine.IO path (the server's default,
/// "/socket.io/", when there is none) and its query parameters go out before the ones the
/// protocol adds. A fragment, a character that has no place in a URL, and a query parameter
/// the protocol sets itself (EIO, transport, sid) are refused.
struct SocketIOEndpoint {
    static constexpr const char* defaultPath = "/socket.io/";

    std::string host;  ///< without brackets for IPv6 literals
    std::string port;  ///< "443" when the URL names none
    bool hostIsAddress = false;
    std::string path = defaultPath;  ///< always ends with "/"
    std::string query;               ///< as written in the URL, without "?"; may be empty

    /// The endpoint, or nothing with the reason in `failure` (when given).
    static std::optional<SocketIOEndpoint> parse(std::string_view url, std::string* failure = nullptr);

    /// The Host header: the host (bracketed for IPv6) and the port unless it is 443.
    std::string hostHeader() const;
    /// The upgrade request's target: the path, the URL's query, then
    /// "EIO=4&transport=websocket" (EIO=3 for the older protocol).
    std::string target(SocketProtocol protocol) const;
};

}  // namespace palora
