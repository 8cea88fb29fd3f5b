#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// One Engine.IO packet in its text form over WebSocket: a type digit, then the payload.
/// The payload refers into the frame it was parsed from.
class EngineIOPacket {
public:
    enum class Type : char {
        open = '0',
        close = '1',
        ping = '2',
        pong = '3',
        message = '4',
        upgrade = '5',
        noop = '6',
    };

    Type type = Type::noop;
    std::string_view payload;

    /// None for an empty frame or an unknown type.
    static std::optional<EngineIOPacket> parse(std::string_view frame);
    static std::string encode(Type type, std::string_view payload = {});
};

}  // namespace palora
