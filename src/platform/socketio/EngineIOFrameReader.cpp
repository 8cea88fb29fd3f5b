/*
 * Classifies Engine.IO frames by arrival order: only the first open packet, and only while
 * mayOpen, starts the session; later text frames become control steps or Socket.IO packets; binary
 * packets add to a count of attachment frames that binary() then consumes and drops.
 */
#include "platform/socketio/EngineIOFrameReader.hpp"

#include <limits>

namespace palora {

EngineIOFrameReader::Step EngineIOFrameReader::text(std::string_view frame, bool mayOpen) {
    auto packet = EngineIOPacket::parse(frame);
    if (!packet) return Unreadable{};
    if (packet->type == EngineIOPacket::Type::open) {
        // A repeated open is dropped, not treated as a new session.
        if (opened_ || !mayOpen) return Dropped{"open packet ignored"};
        auto open = EngineIOOpen::parse(packet->payload);
        if (!open) return InvalidOpen{};
        opened_ = true;
        return Opened{std::move(*open)};
    }
    if (!opened_) return Dropped{"frame before the open packet dropped"};
    if (packet->type == EngineIOPacket::Type::message) return message(packet->payload);
    return Control{packet->type};
}

EngineIOFrameReader::Step EngineIOFrameReader::message(std::string_view payload) {
    auto packet = SocketIOPacket::parse(payload);
    if (!packet) return Unreadable{};
    if (packet->isBinary()) {
        // Binary events are not supported: the packet and its attachment frames are skipped.
        const std::size_t room = std::numeric_limits<std::size_t>::max() - pendingAttachments_;
        // Adds the attachment count saturating at SIZE_MAX, so a huge announced count cannot wrap
        // pendingAttachments_ to a small value.
        pendingAttachments_ += packet->attachments < room ? packet->attachments : room;
        return Dropped{"binary packet dropped"};
    }
    return Received{std::move(*packet)};
}

EngineIOFrameReader::Step EngineIOFrameReader::binary(std::size_t) {
    if (pendingAttachments_ == 0) return Dropped{"unexpected binary frame dropped"};
    --pendingAttachments_;
    return Dropped{"binary attachment dropped"};
}

}  // namespace palora
