#pragma once

#include <PaloraCore/Error.hpp>

#include "platform/objectstore/ObjectStoreQuery.hpp"
#include "platform/objectstore/ObjectStoreRow.hpp"
#include "platform/objectstore/ObjectStoreStatement.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace palora {

class ObjectStoreDatabase;

/// One asynchronous transaction of the object store, handed to a task on the store's thread.
/// Everything the task does is one SQLite transaction: it is written when the task has called
/// commit() and returned, and rolled back otherwise (a task that only reads need not commit).
/// A failed step makes the commit fail; nothing of the transaction is then kept.
///
/// Table code runs its own statements through it: statement() hands out the prepared
/// statement of a query, nextRow(), run() and insert() step it and record a failure, rows
/// tell which records belong to this transaction, and fail() records a failure of its own.
///
/// Thread safety: use it only on the thread that runs the task it was given to.
class ObjectStoreTransaction {
public:
    /// Converts to true when the transaction was saved (also with nothing to save).
    struct SaveResult {
        OptionalError error;
        explicit operator bool() const { return !error; }
    };
    using CommitCompletion = std::function<void(SaveResult)>;
    struct Committed {
        SaveResult result;
        std::vector<CommitCompletion> completions;
    };

    /// Begins a transaction of `database` (none: the store is not open, and every step fails).
    /// `serial` tells this transaction's rows from others'. The store's worker makes one per
    /// task; code that owns a database on its own thread may make one and call finish().
    ObjectStoreTransaction(ObjectStoreDatabase* database, std::uint64_t serial);
    ObjectStoreTransaction(const ObjectStoreTransaction&) = delete;
    ObjectStoreTransaction& operator=(const ObjectStoreTransaction&) = delete;

    /// The prepared statement of `query`, reset and without bindings; none when a step
    /// failed before, the store is not open, or the query is not one of the schema's (a
    /// failure). Bound texts are not copied: see ObjectStoreStatement::bind.
    ObjectStoreStatement* statement(const ObjectStoreQuery& query);
    /// Steps a reading statement: true with a row to read, false when there are no more rows
    /// or the step failed (recorded).
    bool nextRow(ObjectStoreStatement& statement);
    /// Runs a writing statement; false when it failed (recorded).
    bool run(ObjectStoreStatement& statement);
    /// Runs an INSERT; on success `row` becomes the row it stored.
    bool insert(ObjectStoreStatement& statement, ObjectStoreRow& row);

    /// A row of this transaction not stored yet, for a new record.
    ObjectStoreRow newRow() const { return {serial_, false, 0}; }
    /// The stored row `id`, as this transaction read it.
    ObjectStoreRow storedRow(std::int64_t id) const { return {serial_, true, id}; }
    /// True when `row` is of this transaction; otherwise records a failure.
    bool owns(const ObjectStoreRow& row);

    /// Records a failure: the commit then fails.
    void fail(Error error);
    /// True when the transaction can no longer be saved.
    bool failed() const { return failure_.has_value(); }

    /// Asks for the transaction to be saved once the task returns; `completion` is then called
    /// once, on the main queue, with the result.
    void commit(CommitCompletion completion);
    /// Saves (when asked to) or rolls back; returns the commit completions to call with the
    /// result. Called once, after the task.
    Committed finish();

private:
    void failWithDatabaseError();

    ObjectStoreDatabase* database_;
    std::uint64_t serial_;
    OptionalError failure_;
    std::vector<CommitCompletion> commits_;
    bool committed_ = false;
};

}  // namespace palora
