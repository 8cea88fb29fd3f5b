/*
 * Reads and writes Socket.IO packet text. parse reads, in this order, the type digit, the
 * attachment count with its '-', a namespace up to ',', an ack id and JSON data, taking each
 * optional part only when its first character is there. fitsType then rejects data that does not
 * suit the type. encode writes the same fields back in the same order, leaving out the default
 * namespace and null data.
 */
#include "platform/socketio/SocketIOPacket.hpp"

#include <limits>

namespace palora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at `pos` into `value`; false on overflow or when there are none.
bool readNumber(std::string_view text, std::size_t& pos, std::uint64_t& value) {
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
        // The bound is checked before multiplying: value * 10 + digit exceeds the maximum exactly
        // when value is above (max - digit) / 10, so a number past 2^64 - 1 fails instead of
        // wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    // With no digit at `pos` this is false, which refuses a binary packet whose count is missing.
    return pos > start;
}

bool fitsType(const SocketIOPacket& packet) {
    using Type = SocketIOPacket::Type;
    const Json& data = packet.data;
    switch (packet.type) {
        case Type::connect: return data.is_null() || data.is_object();
        case Type::disconnect: return data.is_null();
        case Type::connectError: return data.is_object() || data.is_string();
        case Type::event:
        case Type::binaryEvent: return data.is_array() && !data.empty() && data[0].is_string();
        case Type::ack:
        case Type::binaryAck: return data.is_array() && packet.id.has_value();
    }
    return false;
}

}  // namespace

std::optional<SocketIOPacket> SocketIOPacket::parse(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
    SocketIOPacket packet;
    // The first character has already been checked to lie in '0'..'6', so "2[\"hi\"]" gives an
    // event.
    packet.type = static_cast<Type>(text[0] - '0');
    std::size_t pos = 1;

    if (packet.isBinary()) {
        std::uint64_t count = 0;
        // "51-[\"x\",{}]" is a binaryEvent with one attachment; without the '-' after the count
        // the packet is refused.
        if (!readNumber(text, pos, count) || pos >= text.size() || text[pos] != '-') return std::nullopt;
        if (count > 1000) return std::nullopt;  // no sane packet has more attachments
        packet.attachments = static_cast<std::size_t>(count);
        ++pos;
    }
    // A namespace starts with '/' and runs to the comma: "2/chat,[\"x\"]" gives nsp "/chat", and
    // with no comma the rest is all namespace and there is no data.
    if (pos < text.size() && text[pos] == '/') {
        const std::size_t comma = text.find(',', pos);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        packet.nsp = std::string(text.substr(pos, end - pos));
        pos = comma == std::string_view::npos ? text.size() : comma + 1;
    }
    if (pos < text.size() && isDigit(text[pos])) {
        std::uint64_t id = 0;
        if (!readNumber(text, pos, id)) return std::nullopt;
        packet.id = id;
    }
    if (pos < text.size()) {
        // Parsing without exceptions marks bad JSON as discarded instead of throwing.
        packet.data = Json::parse(text.substr(pos), nullptr, /*allow_exceptions=*/false);
        if (packet.data.is_discarded()) return std::nullopt;
    }
    if (!fitsType(packet)) return std::nullopt;
    return packet;
}

std::optional<std::string> SocketIOPacket::encode() const {
    // Types run from 0 to 6, so one digit always writes the type.
    std::string text(1, static_cast<char>('0' + static_cast<int>(type)));
    if (isBinary()) text += std::to_string(attachments) + '-';
    if (nsp != "/") text += nsp + ',';
    if (id) text += std::to_string(*id);
    if (!data.is_null()) {
        // dump throws on text that is not UTF-8, and that is reported as none.
        try {
            text += data.dump();
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace palora
