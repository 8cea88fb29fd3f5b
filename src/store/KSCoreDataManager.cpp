/*
 * Holds the process-wide store of the dialog cache: initialize() builds it at the configured path
 * with the current schema and the runtime's main queue, then attaches the file and maps the result
 * to the caller's success flag and error.
 */
#include "store/KSCoreDataManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include "diagnostics/KSLoggingManager.hpp"
#include "platform/objectstore/ObjectStore.hpp"
#include "platform/runtime/Runtime.hpp"
#include "store/StoreSchema.hpp"

namespace palora {

KSCoreDataManager& KSCoreDataManager::sharedInstance() {
    // A function-local static: made on first call, destroyed at exit together with the store it
    // holds.
    static KSCoreDataManager manager;
    return manager;
}

KSCoreDataManager::KSCoreDataManager() : runtime_(Runtime::shared()) {}

void KSCoreDataManager::initialize(InitCompletion completion) {
    coreDataStack =
        std::make_shared<ObjectStore>(KSSDKCore::sharedInstance().configuration.dataDirectory / storeFileName,
                                      StoreSchema::current(), runtime_.mainQueue());
    coreDataStack->addStorage([completion = std::move(completion)](OptionalError storeError) {
        if (!storeError) {
            if (completion) completion(true, std::nullopt);
            return;
        }
        // The store's own error goes only to the remote log, and is there before the caller
        // hears of the failure.
        KSLoggingManager::sharedInstance().logError(*storeError, "None", "None", std::nullopt);
        // The same text serves as both messages of the error.
        const std::string message = "Coredata initialization failed";
        if (completion) completion(false, Error::plError(initializationErrorCode, message, message));
    });
}

}  // namespace palora
