#include "platform/socketio/SocketIOEndpoint.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace palora {

std::optional<SocketIOEndpoint> SocketIOEndpoint::parse(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https" && scheme != "wss") return std::nullopt;

    std::string_view rest = url.substr(schemeEnd + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in a chat URL

    SocketIOEndpoint endpoint;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        endpoint.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        endpoint.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (endpoint.host.empty()) return std::nullopt;

    if (portText.empty()) {
        endpoint.port = "443";
    } else {
        if (portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) return std::nullopt;
        endpoint.port = std::to_string(port);
    }

    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(endpoint.host, ec);
    endpoint.hostIsAddress = !ec;
    return endpoint;
}

std::string SocketIOEndpoint::hostHeader() const {
    std::string header = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != "443") header += ":" + port;
    return header;
}

std::string SocketIOEndpoint::target(SocketProtocol protocol) {
    return std::string("/socket.io/?EIO=") + (protocol == SocketProtocol::engineIO3 ? "3" : "4") +
           "&transport=websocket";
}

}  // namespace palora
