#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "foundation/RandomUUID.hpp"

namespace palora {

// The device identifier is kept in the key-value storage, so it is made where that storage is.
std::string KSUtility::deviceID() {
    auto& defaults = UserDefaults::standard();
    if (auto stored = defaults.string(KSSDKConstants::kPaloraDeviceIDKey)) return *stored;
    auto identifier = RandomUUID::make();
    defaults.set(KSSDKConstants::kPaloraDeviceIDKey, identifier);
    defaults.synchronize();
    return identifier;
}

}  // namespace palora
