/*
 * Carries one SQLite transaction through a task. The constructor begins it, and statement() and
 * the stepping helpers record the first failure. commit() only notes that a save was asked for;
 * finish(), called once after the task, then commits or rolls back. Only the first failure is
 * kept, so the reported error is the cause and not a later consequence.
 */
#include "platform/objectstore/ObjectStoreTransaction.hpp"

#include "platform/objectstore/ObjectStoreDatabase.hpp"

namespace palora {

namespace {
Error storeError(const std::string& message) {
    return Error("ObjectStore", 1, {{NSLocalizedDescriptionKey, message}, {NSLocalizedFailureReasonErrorKey, message}});
}
}  // namespace

ObjectStoreTransaction::ObjectStoreTransaction(ObjectStoreDatabase* database, std::uint64_t serial)
    : database_(database), serial_(serial) {
    // With no database, the failure is set at once, so statement() returns none for every query.
    if (!database_)
        failure_ = storeError("The store is not open");
    else if (!database_->begin())
        failWithDatabaseError();
}

void ObjectStoreTransaction::failWithDatabaseError() {
    // Keeps the first error only; later failures leave it unchanged.
    if (!failure_) failure_ = database_->lastError();
}

void ObjectStoreTransaction::fail(Error error) {
    if (!failure_) failure_ = std::move(error);
}

ObjectStoreStatement* ObjectStoreTransaction::statement(const ObjectStoreQuery& query) {
    if (failure_) return nullptr;
    auto* statement = database_->statement(query);
    if (!statement) {
        fail(storeError("A query that is not part of the store's schema"));
        return nullptr;
    }
    return &statement->use();
}

bool ObjectStoreTransaction::nextRow(ObjectStoreStatement& statement) {
    switch (statement.step()) {
        case ObjectStoreStatement::Step::row: return true;
        case ObjectStoreStatement::Step::done: return false;
        case ObjectStoreStatement::Step::failed: break;
    }
    failWithDatabaseError();
    return false;
}

bool ObjectStoreTransaction::run(ObjectStoreStatement& statement) {
    // Only done counts as success: a step that returns a row is also recorded as a failure.
    if (statement.step() == ObjectStoreStatement::Step::done) return true;
    failWithDatabaseError();
    return false;
}

bool ObjectStoreTransaction::insert(ObjectStoreStatement& statement, ObjectStoreRow& row) {
    if (!run(statement)) return false;
    // The stored row carries this transaction's serial, so owns() accepts it later in the same
    // task.
    row = storedRow(database_->lastInsertRowID());
    return true;
}

bool ObjectStoreTransaction::owns(const ObjectStoreRow& row) {
    // Rows fetched by another transaction carry a different serial and are refused here.
    if (row.transaction_ == serial_) return true;
    fail(storeError("A record was used outside the transaction that fetched it"));
    return false;
}

void ObjectStoreTransaction::commit(CommitCompletion completion) {
    committed_ = true;
    if (completion) commits_.push_back(std::move(completion));
}

ObjectStoreTransaction::Committed ObjectStoreTransaction::finish() {
    // A task that never called commit() is rolled back and returns no completions, so nothing is
    // posted.
    if (!committed_) {
        if (database_) database_->rollback();
        return {};
    }
    SaveResult result;
    // A missing database always comes with a failure from the constructor, so the commit branch
    // never reaches a null database.
    if (failure_) {
        if (database_) database_->rollback();
        result.error = failure_;
    } else if (!database_->commit()) {
        result.error = database_->lastError();
        database_->rollback();
    }
    return {std::move(result), std::move(commits_)};
}

}  // namespace palora
