#pragma once

#include <PaloraCore/Json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// One Socket.IO packet (the payload of an Engine.IO message):
/// type digit, [attachments "-"], [namespace ","], [ack id], [JSON data].
struct SocketIOPacket {
    enum class Type : std::uint8_t {
        connect = 0,
        disconnect = 1,
        event = 2,
        ack = 3,
        connectError = 4,
        binaryEvent = 5,
        binaryAck = 6,
    };

    Type type = Type::event;
    std::string nsp = "/";
    std::optional<std::uint64_t> id;
    /// Null when the packet carries no data.
    Json data;
    /// Binary frames that follow a binaryEvent or binaryAck.
    std::size_t attachments = 0;

    bool isBinary() const { return type == Type::binaryEvent || type == Type::binaryAck; }

    /// None when the text is not a packet or its data does not fit its type (an event needs
    /// an array whose first member is the event name, an ack an array, and so on).
    static std::optional<SocketIOPacket> parse(std::string_view text);
    /// None when the data cannot be written as JSON text (text that is not UTF-8).
    std::optional<std::string> encode() const;
};

}  // namespace palora
