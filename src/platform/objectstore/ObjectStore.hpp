#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/objectstore/ObjectStoreSchema.hpp"
#include "platform/objectstore/ObjectStoreTransaction.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace palora {

class ObjectStoreWorker;

/// The local object store: one SQLite file whose tables its user describes (ObjectStoreSchema),
/// reached through asynchronous transactions. Creating it opens nothing; addStorage() attaches
/// the file. Transactions run on the store's own thread one at a time, in the order they were
/// begun (so a deletion begun before a refresh is done before it), also when begun before the
/// file is attached. Until the file is attached, and after attaching failed, every
/// transaction fails.
///
/// Rows live only inside their transaction; what leaves it are plain values. Set-up and
/// commit completions are posted to the main queue given at construction, never run on the
/// store's thread: the store hands over values, never calls its user from its thread.
///
/// Thread safety: every member may be called from any thread. Destroying the store waits
/// until the transactions already begun have run (and their completions are posted), so the
/// queue must outlive the store.
class ObjectStore {
public:
    using SetupCompletion = std::function<void(OptionalError storeError)>;
    using Task = std::function<void(ObjectStoreTransaction&)>;

    ObjectStore(std::filesystem::path file, ObjectStoreSchema schema, MainQueue& completions = MainQueue::shared());
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const std::filesystem::path& file() const { return file_; }

    /// Opens the file, creating it (mode 0600, its directory 0700) when missing, bringing a
    /// file of an older model version forward (left as it was when that fails), and replacing
    /// a file of a newer version, a foreign one or one that is not a readable database by an
    /// empty store (ObjectStoreDatabase::open). `completion` is called once, on the main
    /// queue, with none or the store's error.
    void addStorage(SetupCompletion completion);
    /// Runs `task` later on the store's thread, inside a transaction of its own.
    void beginTransaction(Task task);
    /// Runs `task` on the store's thread inside a transaction of its own, after the
    /// transactions begun before it, saves it and returns the result: none once the file holds
    /// what the task wrote. Blocks the calling thread meanwhile; never call it from the store's
    /// own thread.
    OptionalError performAndWait(Task task);
    /// True on the store's thread.
    bool isStoreThread() const;

private:
    std::filesystem::path file_;
    ObjectStoreSchema schema_;
    std::shared_ptr<ObjectStoreWorker> worker_;
};

}  // namespace palora
