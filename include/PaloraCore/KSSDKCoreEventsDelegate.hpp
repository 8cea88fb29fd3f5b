#pragma once

#include <string>

namespace palora {

/// Receives dialog events. Called on the main queue.
class KSSDKCoreEventsDelegate {
public:
    virtual ~KSSDKCoreEventsDelegate() = default;
    virtual void dialogEventReceived(const std::string& dialogID, const std::string& eventName,
                                     const std::string& customData) = 0;
};

}  // namespace palora
