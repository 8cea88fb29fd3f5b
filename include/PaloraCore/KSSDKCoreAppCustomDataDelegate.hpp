#pragma once

#include <string>

namespace palora {

/// Receives the application's custom push data. Set it as KSSDKCore::customDataReceiver
/// (held weakly). The method is optional: override implementsAppCustomPushReceived() to return
/// true when appCustomPushReceived is implemented. Called on the main queue.
class KSSDKCoreAppCustomDataDelegate {
public:
    virtual ~KSSDKCoreAppCustomDataDelegate() = default;
    virtual bool implementsAppCustomPushReceived() const { return false; }
    /// A "sync" event's "p" member, when it is a text, as it came.
    virtual void appCustomPushReceived(const std::string& /*data*/) {}
};

}  // namespace palora
