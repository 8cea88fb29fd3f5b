/*
 * Tests how socket URLs are parsed into host, port and request target. Parse accepts only https or
 * wss, with the scheme in any case; it fills in port 443 when none is written, flags literal IP
 * hosts and strips IPv6 brackets, and hostHeader puts the brackets back and adds the port only
 * when the URL wrote one. target() builds the WebSocket request path from the URL's path and query
 * followed by the protocol's own parameters. Parse refuses anything it cannot send exactly as
 * written and, when asked, gives the reason in a failure text.
 */
#include "platform/socketio/SocketIOEndpoint.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace palora {
namespace {

// One row holds the URL and the expected host, port, literal-address flag and Host header value.
struct EndpointCase {
    const char* url;
    const char* host;
    const char* port;
    bool address;
    const char* hostHeader;
};

// Test names keep letters and digits only: CTest lists them as given.
void PrintTo(const EndpointCase& c, std::ostream* out) {
    for (const char* p = c.url; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) *out << *p;
}

class SocketIOEndpointParse : public testing::TestWithParam<EndpointCase> {};

TEST_P(SocketIOEndpointParse, TakesHostAndPort) {
    const auto& c = GetParam();
    auto endpoint = SocketIOEndpoint::parse(c.url);
    ASSERT_TRUE(endpoint) << c.url;
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->hostIsAddress, c.address);
    EXPECT_EQ(endpoint->hostHeader(), c.hostHeader);
}

// Without a port the default 443 is used and the Host header leaves it out; an uppercase scheme
// and a trailing slash are accepted; an IPv6 host loses its brackets but the header keeps them.
INSTANTIATE_TEST_SUITE_P(
    Urls, SocketIOEndpointParse,
    testing::Values(EndpointCase{"https://chat.palora.example:8002", "chat.palora.example", "8002", false,
                                 "chat.palora.example:8002"},
                    EndpointCase{"https://chat.palora.example", "chat.palora.example", "443", false,
                                 "chat.palora.example"},
                    EndpointCase{"HTTPS://127.0.0.1:46585/", "127.0.0.1", "46585", true, "127.0.0.1:46585"},
                    EndpointCase{"wss://[::1]:9000/some/path?x=1", "::1", "9000", true, "[::1]:9000"},
                    EndpointCase{"https://[::1]", "::1", "443", true, "[::1]"}));

TEST(SocketIOEndpoint, RefusesWhatIsNotATlsChatUrl) {
    // Refused: no scheme, non-TLS schemes, an empty host, port 0 or above 65535, a port with a
    // letter, an unclosed bracket or text after one, user info, and a space in the host.
    for (const char* url : {"", "chat.palora.example", "http://chat.palora.example", "ws://127.0.0.1:80", "https://",
                            "https://:8002", "https://host:0", "https://host:65536", "https://host:80a", "https://[::1",
                            "https://[::1]x", "https://user@host", "https://ho st"})
        EXPECT_FALSE(SocketIOEndpoint::parse(url)) << url;
}

struct TargetCase {
    const char* url;
    const char* target;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
    for (const char* p = c.url; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) *out << *p;
}

class SocketIOEndpointTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(SocketIOEndpointTarget, UsesThePathAndQueryOfTheUrl) {
    auto endpoint = SocketIOEndpoint::parse(GetParam().url);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->target(SocketProtocol::engineIO4), GetParam().target);
}

// An empty path, "/" and "/?" all become "/socket.io/"; any other path gets a trailing slash. The
// URL's own query comes first, kept as written (the "%20" escape, the bare key "k", and '/' or '?'
// inside values), then '&' and the protocol parameters.
INSTANTIATE_TEST_SUITE_P(
    Urls, SocketIOEndpointTarget,
    testing::Values(TargetCase{"https://h:1", "/socket.io/?EIO=4&transport=websocket"},
                    TargetCase{"https://h:2/", "/socket.io/?EIO=4&transport=websocket"},
                    TargetCase{"https://h:3/?", "/socket.io/?EIO=4&transport=websocket"},
                    TargetCase{"https://h:4/chat", "/chat/?EIO=4&transport=websocket"},
                    TargetCase{"https://h:5/chat/socket.io/", "/chat/socket.io/?EIO=4&transport=websocket"},
                    TargetCase{"https://h:6?room=blue", "/socket.io/?room=blue&EIO=4&transport=websocket"},
                    TargetCase{"https://h/a/?room=blue&n=a%20b&k", "/a/?room=blue&n=a%20b&k&EIO=4&transport=websocket"},
                    TargetCase{"wss://[::1]:9/p?q=a/b?c", "/p/?q=a/b?c&EIO=4&transport=websocket"}));

TEST(SocketIOEndpoint, TargetNamesTheOlderProtocol) {
    auto endpoint = SocketIOEndpoint::parse("https://h/x?y=1");
    ASSERT_TRUE(endpoint);
    // The older protocol differs only in the EIO value.
    EXPECT_EQ(endpoint->target(SocketProtocol::engineIO3), "/x/?y=1&EIO=3&transport=websocket");
}

// What cannot be sent as written, or would clash with the protocol's own parameters, is refused
// with the reason: never sent changed, never ignored.
TEST(SocketIOEndpoint, RefusesAPathOrQueryItCannotSendAsWritten) {
    struct Refusal {
        const char* url;
        const char* reason;
    };
    // A fragment is refused even when it is empty. A space, CR LF, non-ASCII bytes or an invalid
    // escape such as "%zz" in the path are refused, as are quotes or a space in the query. Query
    // names are compared after decoding escapes, so "s%69d" counts as the reserved "sid".
    for (const auto& c :
         {Refusal{"https://h/#part", "fragment"}, Refusal{"https://h/a#", "fragment"},
          Refusal{"https://h/a b/", "path"}, Refusal{"https://h/a\r\nX: y", "path"},
          Refusal{"https://h/caf\xC3\xA9", "path"}, Refusal{"https://h/%zz", "path"},
          Refusal{"https://h/?a=\"b\"", "query"}, Refusal{"https://h/?a=b c", "query"},
          Refusal{"https://h/?EIO=3", "\"EIO\""}, Refusal{"https://h/?a=1&transport=polling", "\"transport\""},
          Refusal{"https://h/?s%69d=x", "\"sid\""}}) {
        std::string failure;
        EXPECT_FALSE(SocketIOEndpoint::parse(c.url, &failure)) << c.url;
        // The reason only needs to appear somewhere in the failure text.
        EXPECT_NE(failure.find(c.reason), std::string::npos) << c.url << ": " << failure;
    }
    // Names that only look like the protocol's are the application's own.
    EXPECT_TRUE(SocketIOEndpoint::parse("https://h/?eio=3&EIOx=1&transports=a"));
}

}  // namespace
}  // namespace palora
