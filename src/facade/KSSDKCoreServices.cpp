#include <PaloraCore/KSSDKCore.hpp>

#include "messaging/Outbox.hpp"
#include "store/KSCoreDataManager.hpp"
#include "sync/KSSyncManager.hpp"

namespace palora {

// The hand-offs of initialize(): the local store (which calls the completion), the real-time
// sync for a user still logged in, and the receipts.
void KSSDKCore::startServices(InitCompletion completion) {
    KSCoreDataManager::sharedInstance().initialize(std::move(completion));
    if (isLoggedIn()) {
        KSSyncManager::sharedInstance().initializeSyncing();
        // Read after the store has opened: its transactions run in the order begun.
        Outbox::sharedInstance().resume();
    }
    refreshReceipts();
}

}  // namespace palora
