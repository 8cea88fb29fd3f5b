// The facade's view of the real-time connection.

#include <PaloraCore/KSSDKCore.hpp>

#include "sync/KSSyncManager.hpp"

namespace palora {

ConnectionState KSSDKCore::connectionState() const { return KSSyncManager::sharedInstance().connectionState(); }

}  // namespace palora
