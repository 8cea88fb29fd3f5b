// Engine.IO and Socket.IO packets as the frames of one session arrive, in order.
//
// Input: frames separated by "\n"; a frame that starts with the byte 0x01 is a binary frame
// (the rest is its content), any other is a text frame. The input plays the WebSocket.
#include "FuzzCheck.hpp"
#include "platform/socketio/EngineIOFrameReader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace palora;

namespace {

// A packet the reader hands on must be one the client can send back as it came: the encoder
// writes it, and the parser reads the same packet from that text.
void checkRoundTrip(const SocketIOPacket& packet) {
    check(!packet.isBinary());
    auto text = packet.encode();
    check(text.has_value());
    auto again = SocketIOPacket::parse(*text);
    check(again.has_value());
    check(again->type == packet.type && again->nsp == packet.nsp && again->id == packet.id);
    check(again->data.dump() == packet.data.dump());
    // What the client reads from an event: its name, then its arguments.
    if (packet.type == SocketIOPacket::Type::event) check(packet.data.at(0).is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    EngineIOFrameReader reader;
    bool closing = false;
    while (true) {
        const auto newline = input.find('\n');
        const auto frame = input.substr(0, newline);
        if (!frame.empty() && frame[0] == '\x01') {
            const auto before = reader.pendingAttachments();
            auto step = reader.binary(frame.size() - 1);
            check(std::holds_alternative<EngineIOFrameReader::Dropped>(step));
            check(reader.pendingAttachments() == (before > 0 ? before - 1 : 0));
        } else {
            const bool wasOpen = reader.opened();
            auto step = reader.text(frame, !closing);
            if (auto* received = std::get_if<EngineIOFrameReader::Received>(&step)) {
                check(wasOpen);
                checkRoundTrip(received->packet);
            } else if (std::holds_alternative<EngineIOFrameReader::Opened>(step)) {
                check(!wasOpen && reader.opened());
                const auto& open = std::get<EngineIOFrameReader::Opened>(step).open;
                check(open.pingInterval.count() > 0 && open.pingTimeout.count() > 0);
            } else if (auto* control = std::get_if<EngineIOFrameReader::Control>(&step)) {
                check(wasOpen && control->type != EngineIOPacket::Type::open &&
                      control->type != EngineIOPacket::Type::message);
                // The owner starts closing when the server says so: later open packets are ignored.
                if (control->type == EngineIOPacket::Type::close) closing = true;
            }
        }
        if (newline == std::string_view::npos) break;
        input.remove_prefix(newline + 1);
    }
    return 0;
}
