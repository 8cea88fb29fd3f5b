#pragma once

#include <PaloraCore/Completions.hpp>

#include <memory>

namespace palora {

class ObjectStore;
class Runtime;

/// Owns the library's one object store, the cache of the user's dialogs. It is opened by
/// KSSDKCore::initialize() and never closed; logout empties it.
///
/// Threads: call on the main queue; coreDataStack is read and written there only.
class KSCoreDataManager {
public:
    static constexpr const char* storeFileName = "PaloraCore.sqlite";
    /// Code of the error initialize() reports; not one of PLError's codes.
    static constexpr long long initializationErrorCode = 1000;

    static KSCoreDataManager& sharedInstance();
    KSCoreDataManager(const KSCoreDataManager&) = delete;
    KSCoreDataManager& operator=(const KSCoreDataManager&) = delete;

    /// The store. Absent until initialize() has created it, present from then on, also while
    /// its file is still being attached and after attaching failed. Every dialog operation
    /// that needs the store looks here.
    std::shared_ptr<ObjectStore> coreDataStack;

    /// Creates the store for "PaloraCore.sqlite" in the configured data directory (replacing
    /// any store made before) and attaches the file. `completion` is called once, on the main
    /// queue: (true, none), or (false, error 1000 "Coredata initialization failed") after the
    /// store's own error has been handed to the remote log.
    void initialize(InitCompletion completion);

private:
    KSCoreDataManager();

    // The store's last transactions post to the runtime's main queue while the store is
    // destroyed with this manager: taking the runtime first makes it outlive the store.
    Runtime& runtime_;
};

}  // namespace palora
