#pragma once

#include <PaloraCore/Json.hpp>

#include <functional>
#include <vector>

namespace palora {

/// Handed to an event handler: answers the server's acknowledgement request of that event.
/// Only the first answer is sent; an event that asked for none ignores it. Main queue only.
class SocketIOAckEmitter {
public:
    using Send = std::function<void(std::vector<Json> args)>;

    SocketIOAckEmitter() = default;
    explicit SocketIOAckEmitter(Send send) : send_(std::move(send)) {}

    /// True when the server asked for an acknowledgement that has not been sent yet.
    bool expected() const { return static_cast<bool>(send_); }

    void with(std::vector<Json> args) {
        if (!send_) return;
        auto send = std::move(send_);
        send_ = nullptr;
        send(std::move(args));
    }

private:
    Send send_;
};

}  // namespace palora
