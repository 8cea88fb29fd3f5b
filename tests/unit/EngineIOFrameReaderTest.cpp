/*
 * Feeds Engine.IO frames to EngineIOFrameReader and checks how each is classified. The reader
 * accepts one open packet before any other packet, hands on messages and control packets, and
 * skips binary packets together with the attachment frames they announce. kindOf reduces each
 * returned Step variant to a short word, so a whole session can be listed as frame/outcome pairs.
 */
#include "platform/socketio/EngineIOFrameReader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palora {
namespace {

using Reader = EngineIOFrameReader;

// One frame and what the reader made of it, written short: "open", "invalid open", "control",
// "received" or "dropped".
std::string kindOf(const Reader::Step& step) {
    if (std::holds_alternative<Reader::Opened>(step)) return "open";
    if (std::holds_alternative<Reader::InvalidOpen>(step)) return "invalid open";
    if (std::holds_alternative<Reader::Control>(step)) return "control";
    if (std::holds_alternative<Reader::Received>(step)) return "received";
    // Any alternative not named above counts as dropped.
    return "dropped";
}

constexpr const char* kOpen =
    R"(0{"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":5000})";

TEST(EngineIOFrameReader, ReadsASessionInOrder) {
    Reader reader;
    // A binary frame is written as "#<size>".
    const std::vector<std::pair<std::string, std::string>> session = {
        {R"(42["early"])", "dropped"},  // before the open packet
        {kOpen, "open"},
        {kOpen, "dropped"},  // a second open packet
        {R"(40{"sid":"n1"})", "received"},
        {"2", "control"},
        {R"(452-["file",{"_placeholder":true,"num":0}])", "dropped"},  // binary: skipped with its frames
        {"#4", "dropped"},
        {"#4", "dropped"},
        {R"(42["after",1])", "received"},
        {"#2", "dropped"},  // no attachment expected
        {"", "dropped"},
        {"9", "dropped"},
        {"4x", "dropped"},
        {"1", "control"},
    };
    for (const auto& [frame, expected] : session) {
        // A frame written "#<size>" goes to binary() with its size; every other frame goes to
        // text().
        auto step = frame.starts_with('#') ? reader.binary(std::stoul(frame.substr(1))) : reader.text(frame);
        EXPECT_EQ(kindOf(step), expected) << frame;
    }
    // The "452-" packet announced two attachments, and the two "#4" frames consumed them. The
    // later "#2" had nothing to match, so the count ends at zero.
    EXPECT_EQ(reader.pendingAttachments(), 0u);
}

TEST(EngineIOFrameReader, HandsOnTheOpenPacketAndThePackets) {
    Reader reader;
    auto open = reader.text(kOpen);
    ASSERT_TRUE(std::holds_alternative<Reader::Opened>(open));
    EXPECT_EQ(std::get<Reader::Opened>(open).open.sid, "s1");
    EXPECT_EQ(std::get<Reader::Opened>(open).open.maxPayload, 5000u);

    auto event = reader.text(R"(42["message",{"text":"hi"}])");
    ASSERT_TRUE(std::holds_alternative<Reader::Received>(event));
    EXPECT_EQ(std::get<Reader::Received>(event).packet.data, R"(["message",{"text":"hi"}])"_json);

    auto ping = reader.text("2");
    ASSERT_TRUE(std::holds_alternative<Reader::Control>(ping));
    EXPECT_EQ(std::get<Reader::Control>(ping).type, EngineIOPacket::Type::ping);
}

TEST(EngineIOFrameReader, AnUnreadableOpenPacketEndsTheSessionAndOneWhileClosingIsIgnored) {
    Reader unreadable;
    // A sid that is a number instead of a text makes the open packet unreadable, and the session
    // stays unopened.
    EXPECT_TRUE(std::holds_alternative<Reader::InvalidOpen>(unreadable.text(R"(0{"sid":1})")));
    EXPECT_FALSE(unreadable.opened());

    Reader closing;
    // With mayOpen false, even a well-formed open packet is dropped and does not open the session.
    EXPECT_EQ(kindOf(closing.text(kOpen, /*mayOpen=*/false)), "dropped");
    EXPECT_FALSE(closing.opened());
}

TEST(EngineIOFrameReader, AttachmentsOfSeveralBinaryPacketsAddUp) {
    Reader reader;
    reader.text(kOpen);
    // Each "451000-" packet announces 1000 attachments, and three of them add up to 3000 pending.
    for (int i = 0; i < 3; ++i) reader.text(R"(451000-["file"])");
    EXPECT_EQ(reader.pendingAttachments(), 3000u);
}

}  // namespace
}  // namespace palora
