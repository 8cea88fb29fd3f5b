/*
 * Runs every store job on one thread, fed by a mutex-guarded queue. open(), perform() and
 * performAndWait() each wrap their work in a job, and run() takes the jobs first in, first out.
 * The thread ends only once shutdown() has set stopping_ and the queue is empty. Each transaction
 * takes the next serial from nextSerial_, which only the thread touches. Results reach callers
 * through the main queue, or through a promise for performAndWait().
 */
#include "platform/objectstore/ObjectStoreWorker.hpp"

#include <exception>
#include <future>

namespace palora {

std::shared_ptr<ObjectStoreWorker> ObjectStoreWorker::start(MainQueue& completions) {
    std::shared_ptr<ObjectStoreWorker> worker(new ObjectStoreWorker(completions));
    // The thread holds its own reference: a store released by one of its tasks can still
    // finish what was queued.
    std::lock_guard lock(worker->mutex_);
    worker->thread_ = std::thread([self = worker] { self->run(); });
    worker->threadID_ = worker->thread_.get_id();
    return worker;
}

void ObjectStoreWorker::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ObjectStoreWorker::open(std::filesystem::path file, ObjectStoreSchema schema, SetupCompletion completion) {
    enqueue([this, file = std::move(file), schema = std::move(schema), completion = std::move(completion)] {
        // The old database is closed before the new one opens. A failed open leaves none, so later
        // transactions fail with "not open".
        database_.reset();
        auto opened = ObjectStoreDatabase::open(file, schema);
        database_ = std::move(opened.database);
        if (completion) completions_.post([completion, error = std::move(opened.error)] { completion(error); });
    });
}

void ObjectStoreWorker::perform(Task task) {
    enqueue([this, task = std::move(task)] { runTransaction(task); });
}

OptionalError ObjectStoreWorker::performAndWait(Task task) {
    // The state the two threads share outlives whichever of them lets go of it last.
    auto done = std::make_shared<std::promise<OptionalError>>();
    auto result = done->get_future();
    enqueue([this, task = std::move(task), done] {
        ObjectStoreTransaction transaction(database_.get(), ++nextSerial_);
        try {
            task(transaction);
            // commit() without a completion saves the transaction whenever the task returns; the
            // error comes back through the promise instead of the main queue.
            transaction.commit({});
        } catch (const std::exception&) {
            transaction.fail(Error("ObjectStore", 2, {{NSLocalizedDescriptionKey, "A transaction task failed"}}));
        }
        done->set_value(transaction.finish().result.error);
    });
    // Blocks the caller until the job has run, so it must not be called from the worker thread:
    // the job would wait behind the running one.
    return result.get();
}

void ObjectStoreWorker::shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // thread_ is moved out under the lock, so a second shutdown() finds nothing joinable and
        // returns.
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (!thread.joinable()) return;
    // A thread cannot join itself. Detached, run() still drains the queue, kept alive by the
    // lambda's shared reference.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

bool ObjectStoreWorker::isWorkerThread() const {
    std::lock_guard lock(mutex_);
    return threadID_ == std::this_thread::get_id();
}

void ObjectStoreWorker::runTransaction(const Task& task) {
    ObjectStoreTransaction transaction(database_.get(), ++nextSerial_);
    try {
        task(transaction);
    } catch (const std::exception&) {
        // A task that throws loses its changes; the thread goes on with the next one.
        transaction.fail(Error("ObjectStore", 2, {{NSLocalizedDescriptionKey, "A transaction task failed"}}));
    }
    auto committed = transaction.finish();
    // A task that made no commit() call with a completion posts nothing.
    if (committed.completions.empty()) return;
    completions_.post([committed = std::move(committed)] {
        // Every completion receives the same result; two commit() calls both see one error.
        for (const auto& completion : committed.completions) completion(committed.result);
    });
}

void ObjectStoreWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The loop breaks only when stopping with an empty queue, so jobs queued before
            // shutdown() still run.
            if (jobs_.empty()) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    // The database is closed on this thread, the only one that touches it.
    database_.reset();
}

}  // namespace palora
