#pragma once

#include <PaloraCore/Error.hpp>

#include "platform/objectstore/ObjectStoreRecord.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace palora {

class ObjectStoreDatabase;

/// One asynchronous transaction of the object store, handed to a task on the store's thread.
/// Everything the task does is one SQLite transaction: it is written when the task has called
/// commit() and returned, and rolled back otherwise (a task that only reads need not commit).
/// A failed step makes the commit fail; nothing of the transaction is then kept.
///
/// Thread safety: use it only inside the task it was given to.
class ObjectStoreTransaction {
public:
    /// Converts to true when the transaction was saved (also with nothing to save).
    struct SaveResult {
        OptionalError error;
        explicit operator bool() const { return !error; }
    };
    using CommitCompletion = std::function<void(SaveResult)>;

    ObjectStoreTransaction(const ObjectStoreTransaction&) = delete;
    ObjectStoreTransaction& operator=(const ObjectStoreTransaction&) = delete;

    /// The first record whose dialogID equals `dialogID`; none when there is none or the read
    /// failed. Sees what this transaction wrote before.
    std::optional<ObjectStoreRecord> fetchOne(const std::string& dialogID);
    /// Every record, with one query; none when the read failed.
    std::optional<std::vector<ObjectStoreRecord>> fetchAll();
    /// Hands the attributes of every record, in store order, to `visit` as they are read, with
    /// one query: for reads of the whole store that need not hold it twice. False when the read
    /// failed (`visit` may have seen some records by then).
    bool forEachDialog(const std::function<void(KSDialog&&)>& visit);
    /// A new empty record of this transaction; it is stored by save().
    ObjectStoreRecord create();
    /// Writes the record's attributes (inserting it on its first save).
    void save(ObjectStoreRecord& record);
    /// Removes a record fetched in this transaction.
    void deleteRecord(const ObjectStoreRecord& record);
    /// Removes every record.
    void deleteAll();
    /// Asks for the transaction to be saved once the task returns; `completion` is then called
    /// once, on the main queue, with the result.
    void commit(CommitCompletion completion);

private:
    friend class ObjectStoreWorker;
    ObjectStoreTransaction(ObjectStoreDatabase* database, std::uint64_t serial);
    struct Committed {
        SaveResult result;
        std::vector<CommitCompletion> completions;
    };
    /// Saves or rolls back; returns the commit completions to call with the result.
    Committed finish();
    bool ready();
    bool owns(const ObjectStoreRecord& record);
    void failWithDatabaseError();

    ObjectStoreDatabase* database_;
    std::uint64_t serial_;
    OptionalError failure_;
    std::vector<CommitCompletion> commits_;
    bool committed_ = false;
};

}  // namespace palora
