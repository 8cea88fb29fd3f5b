/*
 * Splits an https or wss URL into host, port, path and query, and builds the upgrade's Host header
 * and request target from the result. parse checks the scheme, then refuses a fragment or
 * credentials, then splits the authority (a bracketed IPv6 literal or host:port), then checks path
 * and query against the RFC 3986 character set. A query that names a protocol parameter is refused
 * too. hostHeader and target only read the fields that parse filled.
 */
#include "platform/socketio/SocketIOEndpoint.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace palora {

namespace {

// The cast keeps bytes above 127 from reaching std::isxdigit as negative values, which it does not
// accept.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3986: what a path (and, with "/" and "?", a query) may hold as written, so that nothing
// in the URL can change the request line of the upgrade.
bool isValidComponent(std::string_view text, bool query) {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isalnum(static_cast<unsigned char>(c))) continue;
        if (allowed.find(c) != std::string_view::npos) continue;
        if (query && c == '?') continue;
        // A '%' passes only with two hex digits after it, which are skipped together, so "%2F" is
        // one escape while a bare "%" or "%G1" refuses the whole text.
        if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            // Each escape becomes the one byte its two hex digits name, so "%41" becomes 'A';
            // anything else is copied as is.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parameter name the query sets that the protocol sets too, or empty.
std::string protocolParameterIn(std::string_view query) {
    static const std::array<std::string_view, 3> reserved{"EIO", "transport", "sid"};
    while (!query.empty()) {
        const auto amp = query.find('&');
        // With no '&' left, substr takes the rest, so the last pair is checked too; the name is
        // the text before '=', or the whole pair when there is none.
        const std::string_view pair = query.substr(0, amp);
        // Names are compared decoded, so a parameter spelled with escapes, such as "%45IO", still
        // counts as "EIO".
        const std::string name = percentDecoded(pair.substr(0, pair.find('=')));
        if (std::find(reserved.begin(), reserved.end(), name) != reserved.end()) return name;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace

std::optional<SocketIOEndpoint> SocketIOEndpoint::parse(std::string_view url, std::string* failure) {
    auto refuse = [&](const char* reason) -> std::optional<SocketIOEndpoint> {
        if (failure) *failure = reason;
        return std::nullopt;
    };
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return refuse("not a URL");
    std::string scheme(url.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https" && scheme != "wss") return refuse("the scheme must be https or wss");

    std::string_view rest = url.substr(schemeEnd + 3);
    // The fragment check covers everything after the scheme, path and query included.
    if (rest.find('#') != std::string_view::npos) return refuse("a fragment is not sent to a server");
    // The authority ends at the first '/' or '?', so "host?a=1" has an empty path and the query
    // "a=1".
    const auto authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (authority.find('@') != std::string_view::npos) return refuse("no credentials in a chat URL");

    SocketIOEndpoint endpoint;
    std::string_view portText;
    // A bracketed literal keeps its colons: "[::1]:8443" gives host "::1" and port "8443".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse("an unclosed IPv6 address");
        endpoint.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse("text after the IPv6 address");
            portText = after.substr(1);
        }
    } else {
        // Otherwise the first colon splits host from port; "host:" leaves an empty port text,
        // which becomes "443" below.
        const auto colon = authority.find(':');
        endpoint.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (endpoint.host.empty()) return refuse("no host");
    // The host goes through the path's character check, but '/' is refused on its own because the
    // path allows it.
    if (!isValidComponent(endpoint.host, false) || endpoint.host.find('/') != std::string::npos)
        return refuse("the host holds a character that has no place there");

    if (portText.empty()) {
        endpoint.port = "443";
    } else {
        // At most five digits keeps std::stoi within int, so it cannot throw; "08080" passes and
        // is written back as "8080".
        if (portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return refuse("the port is not a number");
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) return refuse("the port is out of range");
        endpoint.port = std::to_string(port);
    }

    std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    const auto question = pathAndQuery.find('?');
    const std::string_view path = pathAndQuery.substr(0, question);
    if (question != std::string_view::npos) endpoint.query = std::string(pathAndQuery.substr(question + 1));
    if (!isValidComponent(path, false)) return refuse("the path holds a character that has no place in a URL");
    if (!isValidComponent(endpoint.query, true))
        return refuse("the query holds a character that has no place in a URL");
    const std::string reserved = protocolParameterIn(endpoint.query);
    if (!reserved.empty()) {
        if (failure) *failure = "the query sets \"" + reserved + "\", which the protocol sets";
        return std::nullopt;
    }
    // An empty path or "/" keeps the default "/socket.io/"; "/chat" becomes "/chat/", so the path
    // always ends with '/'.
    if (!path.empty() && path != "/") {
        endpoint.path = std::string(path);
        if (endpoint.path.back() != '/') endpoint.path += '/';
    }

    // Only the success of make_address is kept: it tells an IPv4 or IPv6 literal from a host name.
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(endpoint.host, ec);
    endpoint.hostIsAddress = !ec;
    return endpoint;
}

std::string SocketIOEndpoint::hostHeader() const {
    // Only a bracketed literal can leave a colon in the host, since an unbracketed one is cut at
    // its first colon, so the brackets go back: host "::1" on port 443 gives "[::1]".
    std::string header = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != "443") header += ":" + port;
    return header;
}

std::string SocketIOEndpoint::target(SocketProtocol protocol) const {
    // Path "/chat/" with query "room=a" under engineIO4 gives
    // "/chat/?room=a&EIO=4&transport=websocket".
    std::string text = path + "?";
    if (!query.empty()) text += query + "&";
    return text + "EIO=" + (protocol == SocketProtocol::engineIO3 ? "3" : "4") + "&transport=websocket";
}

}  // namespace palora
