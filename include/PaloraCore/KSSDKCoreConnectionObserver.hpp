#pragma once

#include <PaloraCore/ConnectionState.hpp>

namespace palora {

/// Told of every change of the real-time connection's state. Set it as
/// KSSDKCore::connectionObserver (held weakly). Called on the main queue.
class KSSDKCoreConnectionObserver {
public:
    virtual ~KSSDKCoreConnectionObserver() = default;
    virtual void connectionStateChanged(const ConnectionState& state) = 0;
};

}  // namespace palora
