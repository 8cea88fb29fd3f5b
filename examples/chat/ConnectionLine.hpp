// Prints a line each time the real-time connection's state changes ("Connecting…" in a UI).
#pragma once

#include <PaloraCore/KSSDKCoreConnectionObserver.hpp>

#include <string>

namespace palora::examples {

class ChatConsole;

class ConnectionLine : public KSSDKCoreConnectionObserver {
public:
    explicit ConnectionLine(ChatConsole& console) : console_(console) {}

    void connectionStateChanged(const ConnectionState& state) override;
    /// "connection: waiting to reconnect in 1.2 s (transport close)" and the like.
    static std::string describe(const ConnectionState& state);

private:
    ChatConsole& console_;
    ConnectionStatus last_ = ConnectionStatus::notLoggedIn;
};

}  // namespace palora::examples
