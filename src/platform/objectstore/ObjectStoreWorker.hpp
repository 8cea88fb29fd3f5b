#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/objectstore/ObjectStoreDatabase.hpp"
#include "platform/objectstore/ObjectStoreSchema.hpp"
#include "platform/objectstore/ObjectStoreTransaction.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace palora {

/// The object store's own thread: it opens the file and runs transaction tasks one at a
/// time, in the order they were queued, and posts set-up and commit completions to the main
/// queue. It owns the open database, which no other thread touches.
///
/// Thread safety: every member may be called from any thread.
class ObjectStoreWorker : public std::enable_shared_from_this<ObjectStoreWorker> {
public:
    using SetupCompletion = std::function<void(OptionalError storeError)>;
    using Task = std::function<void(ObjectStoreTransaction&)>;

    /// Starts the thread. The thread keeps the worker alive until it has run every queued job;
    /// `completions` must outlive it.
    static std::shared_ptr<ObjectStoreWorker> start(MainQueue& completions);

    /// Opens `file` under `schema` on the thread (replacing any database opened before), then
    /// posts `completion` to the main queue.
    void open(std::filesystem::path file, ObjectStoreSchema schema, SetupCompletion completion);
    /// Runs `task` on the thread inside a transaction of the open database; its commit
    /// completions are posted to the main queue.
    void perform(Task task);
    /// Runs `task` in a transaction that is saved, and waits for the result (see
    /// ObjectStore::performAndWait).
    OptionalError performAndWait(Task task);
    /// Lets the thread end once the queue is empty, and waits for that, unless called on the
    /// thread itself (a task that released the last store), which then ends on its own.
    void shutdown();
    bool isWorkerThread() const;

private:
    explicit ObjectStoreWorker(MainQueue& completions) : completions_(completions) {}
    void enqueue(std::function<void()> job);
    void run();
    void runTransaction(const Task& task);

    MainQueue& completions_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadID_;

    // Worker thread only.
    std::unique_ptr<ObjectStoreDatabase> database_;
    std::uint64_t nextSerial_ = 0;
};

}  // namespace palora
