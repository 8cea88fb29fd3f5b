#include "platform/socketio/SocketIOEndpoint.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace palora {
namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Urls, SocketIOEndpointParse,
    testing::Values(EndpointCase{"https://chat.palora.example:8002", "chat.palora.example", "8002", false,
                                 "chat.palora.example:8002"},
                    EndpointCase{"https://chat.palora.example", "chat.palora.example", "443", false,
                                 "chat.palora.example"},
                    EndpointCase{"HTTPS://127.0.0.1:46585/", "127.0.0.1", "46585", true, "127.0.0.1:46585"},
                    EndpointCase{"wss://[::1]:9000/ignored/path?x=1", "::1", "9000", true, "[::1]:9000"},
                    EndpointCase{"https://[::1]", "::1", "443", true, "[::1]"}));

TEST(SocketIOEndpoint, RefusesWhatIsNotATlsChatUrl) {
    for (const char* url : {"", "chat.palora.example", "http://chat.palora.example", "ws://127.0.0.1:80", "https://",
                            "https://:8002", "https://host:0", "https://host:65536", "https://host:80a", "https://[::1",
                            "https://[::1]x", "https://user@host"})
        EXPECT_FALSE(SocketIOEndpoint::parse(url)) << url;
}

TEST(SocketIOEndpoint, TargetNamesTheProtocolAndTheWebSocketTransport) {
    EXPECT_EQ(SocketIOEndpoint::target(SocketProtocol::engineIO4), "/socket.io/?EIO=4&transport=websocket");
    EXPECT_EQ(SocketIOEndpoint::target(SocketProtocol::engineIO3), "/socket.io/?EIO=3&transport=websocket");
}

}  // namespace
}  // namespace palora
