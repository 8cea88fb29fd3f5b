#pragma once

#include <PaloraCore/KSSDKCore.hpp>

#include <string>

namespace palora {

/// The media host's cloud of the moment: the sandbox cloud while `useSandbox` is on (the other
/// environment flags play no part).
class MediaCloud {
public:
    static const std::string& name(const KSSDKCore& core) {
        return core.useSandbox ? core.configuration.mediaSandboxCloudName : core.configuration.mediaCloudName;
    }
};

}  // namespace palora
