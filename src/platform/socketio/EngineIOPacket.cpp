/*
 * Converts between an Engine.IO text frame and its type and payload: the first character is the
 * type digit, the rest is the payload, unchanged.
 */
#include "platform/socketio/EngineIOPacket.hpp"

namespace palora {

std::optional<EngineIOPacket> EngineIOPacket::parse(std::string_view frame) {
    if (frame.empty() || frame[0] < '0' || frame[0] > '6') return std::nullopt;
    return EngineIOPacket{static_cast<Type>(frame[0]), frame.substr(1)};
}

std::string EngineIOPacket::encode(Type type, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 1);
    frame += static_cast<char>(type);
    frame += payload;
    return frame;
}

}  // namespace palora
