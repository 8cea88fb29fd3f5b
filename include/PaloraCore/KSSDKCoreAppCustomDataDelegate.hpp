#pragma once

#include <string>

namespace palora {

/// Receives the application's custom push data. The method is optional: override
/// implementsAppCustomPushReceived() to return true when appCustomPushReceived is implemented.
class KSSDKCoreAppCustomDataDelegate {
public:
    virtual ~KSSDKCoreAppCustomDataDelegate() = default;
    virtual bool implementsAppCustomPushReceived() const { return false; }
    virtual void appCustomPushReceived(const std::string& /*data*/) {}
};

}  // namespace palora
