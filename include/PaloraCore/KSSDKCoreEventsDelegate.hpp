#pragma once

#include <string>

namespace palora {

/// Receives dialog events. Set it as KSSDKCore::dialogEventDelegate (held weakly). Called on
/// the main queue.
class KSSDKCoreEventsDelegate {
public:
    virtual ~KSSDKCoreEventsDelegate() = default;
    /// A "sync" event's "e" member: the event's "dialog_id", "name" and "custom_data", called
    /// only when all three are texts.
    virtual void dialogEventReceived(const std::string& dialogID, const std::string& eventName,
                                     const std::string& customData) = 0;
};

}  // namespace palora
