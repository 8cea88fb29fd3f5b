/*
 * Each call is handed to a worker started at construction, which holds the completions queue. The
 * constructor only stores the file and schema; addStorage() passes both to the worker's open, and
 * destruction shuts the worker down.
 */
#include "platform/objectstore/ObjectStore.hpp"

#include "platform/objectstore/ObjectStoreWorker.hpp"

namespace palora {

ObjectStore::ObjectStore(std::filesystem::path file, ObjectStoreSchema schema, MainQueue& completions)
    : file_(std::move(file)), schema_(std::move(schema)), worker_(ObjectStoreWorker::start(completions)) {}

ObjectStore::~ObjectStore() { worker_->shutdown(); }

void ObjectStore::addStorage(SetupCompletion completion) { worker_->open(file_, schema_, std::move(completion)); }

void ObjectStore::beginTransaction(Task task) { worker_->perform(std::move(task)); }

OptionalError ObjectStore::performAndWait(Task task) {
    // The store's thread runs the task, so a wait there could never end; the call returns this
    // error instead of blocking.
    if (isStoreThread())
        return Error("ObjectStore", 3, {{NSLocalizedDescriptionKey, "A wait on the store's own thread"}});
    return worker_->performAndWait(std::move(task));
}

bool ObjectStore::isStoreThread() const { return worker_->isWorkerThread(); }

}  // namespace palora
