// Prints the online users each time the library reports them.
#pragma once

#include <PaloraCore/KSSDKCoreOnlineUserObserver.hpp>

#include <string>

namespace palora::examples {

class ChatConsole;

class OnlinePresence : public KSSDKCoreOnlineUserObserver {
public:
    explicit OnlinePresence(ChatConsole& console) : console_(console) {}

    void onlineUserCountChanged(std::int64_t count) override;
    /// "online: N user(s): alice (Alice), bob" from what the library holds now.
    std::string describe() const;

private:
    ChatConsole& console_;
};

}  // namespace palora::examples
