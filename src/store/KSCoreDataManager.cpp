#include "store/KSCoreDataManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "diagnostics/KSLoggingManager.hpp"
#include "platform/objectstore/ObjectStore.hpp"

namespace palora {

KSCoreDataManager& KSCoreDataManager::sharedInstance() {
    static KSCoreDataManager manager;
    return manager;
}

KSCoreDataManager::KSCoreDataManager() {
    // The store's last transactions may still post to the main queue while this manager is
    // destroyed at exit: make sure the queue outlives it.
    (void)MainQueue::shared();
}

void KSCoreDataManager::initialize(InitCompletion completion) {
    coreDataStack =
        std::make_shared<ObjectStore>(KSSDKCore::sharedInstance().configuration.dataDirectory / storeFileName);
    coreDataStack->addStorage([completion = std::move(completion)](OptionalError storeError) {
        if (!storeError) {
            if (completion) completion(true, std::nullopt);
            return;
        }
        // The remote log lives on the main queue; the store's own error goes only there.
        MainQueue::shared().post([storeError = *storeError] {
            KSLoggingManager::sharedInstance().logError(storeError, "None", "None", std::nullopt);
        });
        const std::string message = "Coredata initialization failed";
        if (completion) completion(false, Error::plError(initializationErrorCode, message, message));
    });
}

}  // namespace palora
