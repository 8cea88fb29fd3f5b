#pragma once

#include "platform/socketio/EngineIOOpen.hpp"
#include "platform/socketio/EngineIOPacket.hpp"
#include "platform/socketio/SocketIOPacket.hpp"

#include <cstddef>
#include <string_view>
#include <variant>

namespace palora {

/// Reads the frames of one Engine.IO session over WebSocket in the order they arrive and says
/// what each one means: the open packet, a control packet, a Socket.IO packet, an unreadable
/// frame, or nothing (a
/// frame before the open packet, a binary packet and its attachment
/// frames, which are skipped whole). It keeps only what the order of frames decides; what to
/// answer, the heartbeat and the time-outs are the connection's.
///
/// Not thread-safe: one connection's strand uses it.
class EngineIOFrameReader {
public:
    /// The server's open packet (the first one only).
    struct Opened {
        EngineIOOpen open;
    };
    /// An open packet that cannot be read: the session cannot go on.
    struct InvalidOpen {};
    /// close, ping, pong, upgrade or noop after the open packet.
    struct Control {
        EngineIOPacket::Type type;
    };
    /// A Socket.IO packet that is not binary.
    struct Received {
        SocketIOPacket packet;
    };
    /// A frame or packet that cannot be read: the peer is in a state that cannot be trusted.
    struct Unreadable {};
    /// Nothing to do; `what` says why, for a debug line.
    struct Dropped {
        const char* what;
    };
    using Step = std::variant<Opened, InvalidOpen, Control, Received, Unreadable, Dropped>;

    /// A text frame. `mayOpen` is false once the owner is closing: an open packet is then ignored.
    Step text(std::string_view frame, bool mayOpen = true);
    /// A binary frame of `size` bytes.
    Step binary(std::size_t size);

    bool opened() const { return opened_; }
    /// Attachment frames still expected after binary packets.
    std::size_t pendingAttachments() const { return pendingAttachments_; }

private:
    Step message(std::string_view payload);

    bool opened_ = false;
    std::size_t pendingAttachments_ = 0;
};

}  // namespace palora
