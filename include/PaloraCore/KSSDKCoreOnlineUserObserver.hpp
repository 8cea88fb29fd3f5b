#pragma once

#include <cstdint>

namespace palora {

/// Told each time the online-user count is set (every report of the service, "t", also of an
/// unchanged count). Set by KSSDKCore::subscribeToOnlineUsers() (held weakly). Called on the
/// main queue.
class KSSDKCoreOnlineUserObserver {
public:
    virtual ~KSSDKCoreOnlineUserObserver() = default;
    virtual void onlineUserCountChanged(std::int64_t count) = 0;
};

}  // namespace palora
