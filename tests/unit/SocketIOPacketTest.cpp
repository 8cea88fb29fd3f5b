/*
 * Tests the text encoding of Socket.IO packets and of the Engine.IO layer under them.
 * SocketIOPacket::parse reads a type digit, an optional attachment count ended by '-', an optional
 * namespace ended by ',', an optional numeric ack id and then JSON data, which must be of a shape
 * the type allows. Encoding writes the same parts back, so decoding and then encoding a packet
 * gives its text again. EngineIOPacket splits a one-digit type from its payload, and EngineIOOpen
 * reads the handshake terms the server sends.
 */
#include "platform/socketio/EngineIOOpen.hpp"
#include "platform/socketio/EngineIOPacket.hpp"
#include "platform/socketio/SocketIOPacket.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace palora {
namespace {

using Type = SocketIOPacket::Type;

// One row holds the packet text and the type, namespace, ack id, data and attachment count
// expected from it.
struct DecodeCase {
    const char* text;
    Type type;
    const char* nsp;
    std::optional<std::uint64_t> id;
    Json data;
    std::size_t attachments;
};

// Test names keep letters and digits only: CTest lists them as given.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    // Only letters and digits of the packet text are printed, so R"(2/admin,7["x"])" prints as
    // "2admin7x".
    for (const char* p = c.text; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) *out << *p;
}

class SocketIOPacketDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(SocketIOPacketDecode, ReadsEveryPart) {
    const auto& c = GetParam();
    auto packet = SocketIOPacket::parse(c.text);
    ASSERT_TRUE(packet) << c.text;
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->nsp, c.nsp);
    EXPECT_EQ(packet->id, c.id);
    EXPECT_EQ(packet->data, c.data);
    EXPECT_EQ(packet->attachments, c.attachments);
}

// With no namespace written, it is "/". In "212" the type 2 is followed by ack id 12; "52-" is a
// binary event with two attachments; "61-3" is a binary ack with one attachment and id 3.
// Connect-error data may be an object or a plain string, and multi-byte UTF-8 text comes through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Packets, SocketIOPacketDecode,
    testing::Values(DecodeCase{R"(0{"sid":"abc"})", Type::connect, "/", std::nullopt, R"({"sid":"abc"})"_json, 0},
                    DecodeCase{"0", Type::connect, "/", std::nullopt, nullptr, 0},  // protocol 4 servers
                    DecodeCase{"1", Type::disconnect, "/", std::nullopt, nullptr, 0},
                    DecodeCase{R"(2["hello",1,{"a":[true,null]}])", Type::event, "/", std::nullopt,
                               R"(["hello",1,{"a":[true,null]}])"_json, 0},
                    DecodeCase{R"(212["ask"])", Type::event, "/", 12, R"(["ask"])"_json, 0},
                    DecodeCase{R"(2/admin,7["x"])", Type::event, "/admin", 7, R"(["x"])"_json, 0},
                    DecodeCase{R"(30[{"ok":true}])", Type::ack, "/", 0, R"([{"ok":true}])"_json, 0},
                    DecodeCase{R"(4{"message":"unauthorized","data":{"code":1}})", Type::connectError, "/",
                               std::nullopt, R"({"message":"unauthorized","data":{"code":1}})"_json, 0},
                    DecodeCase{R"(4"not allowed")", Type::connectError, "/", std::nullopt, "not allowed", 0},
                    DecodeCase{R"(52-["bin",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])",
                               Type::binaryEvent, "/", std::nullopt,
                               R"(["bin",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])"_json, 2},
                    DecodeCase{R"(61-3[{"_placeholder":true,"num":0}])", Type::binaryAck, "/", 3,
                               R"([{"_placeholder":true,"num":0}])"_json, 1},
                    DecodeCase{"2[\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"]", Type::event, "/", std::nullopt,
                               Json::array({"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}), 0}));

TEST(SocketIOPacket, RefusesWhatIsNotAPacketOfItsType) {
    // Refused: empty text; the unknown type 7; an event with no data, an object, an empty array or
    // a non-string first element; unterminated JSON; an ack without an id; connect with an array;
    // disconnect with data; connect error without data; a binary packet without a count or with a
    // non-digit count; an id too large for 64 bits.
    for (const char* text : {"", "7", "x", "2", "2{}", "2[]", "2[1]", R"(2["a")", "3[1]", R"(0["x"])", R"(1{"a":1})",
                             "4", "5[\"a\"]", "5x-[\"a\"]", "299999999999999999999999[\"a\"]"}) {
        EXPECT_FALSE(SocketIOPacket::parse(text)) << text;
    }
}

TEST(SocketIOPacket, EncodesWhatItDecodes) {
    // These cover an event with id 5 ("25"), an ack with id 7 ("37"), a namespace with no id, and
    // a binary event, each of which must come back byte for byte.
    for (const char* text : {R"(0)", R"(1)", R"(2["e",[],{"k":"v"},false,null])", R"(25["e"])", R"(37[1,"two"])",
                             R"(2/admin,["e"])", R"(51-["e",{"_placeholder":true,"num":0}])"}) {
        auto packet = SocketIOPacket::parse(text);
        ASSERT_TRUE(packet) << text;
        EXPECT_EQ(packet->encode(), std::string(text));
    }
}

TEST(SocketIOPacket, DoesNotEncodeTextThatIsNotUtf8) {
    SocketIOPacket packet;
    packet.data = Json::array({"event", std::string("\xFF\xFE")});
    // encode returns an empty result when a string in the data is not valid UTF-8, rather than
    // sending changed text.
    EXPECT_FALSE(packet.encode());
}

TEST(EngineIOPacket, SplitsTypeAndPayload) {
    // Engine.IO type 4 is a message, and its payload is the Socket.IO packet "2[\"a\"]".
    auto message = EngineIOPacket::parse("42[\"a\"]");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, EngineIOPacket::Type::message);
    EXPECT_EQ(message->payload, "2[\"a\"]");
    auto ping = EngineIOPacket::parse("2");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type, EngineIOPacket::Type::ping);
    EXPECT_TRUE(ping->payload.empty());
    EXPECT_FALSE(EngineIOPacket::parse(""));
    EXPECT_FALSE(EngineIOPacket::parse("9"));
    // encode writes the type digit alone, or the type digit followed by the payload.
    EXPECT_EQ(EngineIOPacket::encode(EngineIOPacket::Type::pong), "3");
    EXPECT_EQ(EngineIOPacket::encode(EngineIOPacket::Type::message, "0"), "40");
}

TEST(EngineIOOpen, ReadsTheServersTerms) {
    auto open = EngineIOOpen::parse(
        R"({"sid":"s1","upgrades":[],"pingInterval":1500,"pingTimeout":1500,"maxPayload":5000000})");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->sid, "s1");
    EXPECT_EQ(open->pingInterval, std::chrono::milliseconds(1500));
    EXPECT_EQ(open->pingTimeout, std::chrono::milliseconds(1500));
    EXPECT_EQ(open->maxPayload, 5000000u);

    auto eio3 = EngineIOOpen::parse(R"({"sid":"s2","upgrades":[],"pingInterval":25000,"pingTimeout":20000})");
    ASSERT_TRUE(eio3);
    // A handshake without maxPayload still parses, and the field is then 0.
    EXPECT_EQ(eio3->maxPayload, 0u);

    // Refused: empty text, a non-object, a missing or non-string sid, a zero ping interval, and a
    // ping interval given as a string.
    for (const char* bad :
         {"", "[]", R"({"pingInterval":1,"pingTimeout":1})", R"({"sid":"s","pingInterval":0,"pingTimeout":1})",
          R"({"sid":"s","pingInterval":"1","pingTimeout":1})", R"({"sid":1,"pingInterval":1,"pingTimeout":1})"})
        EXPECT_FALSE(EngineIOOpen::parse(bad)) << bad;
}

}  // namespace
}  // namespace palora
