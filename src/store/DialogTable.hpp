#pragma once

#include <PaloraCore/KSDialog.hpp>

#include "platform/objectstore/ObjectStoreQuery.hpp"
#include "platform/objectstore/ObjectStoreTransaction.hpp"
#include "store/DialogRecord.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace palora {

/// The table of cached dialogs ("KSDialog", one row per record, keyed by SQLite's row id):
/// its step of the store's schema, its statements, and the operations the dialog managers run
/// on it inside one transaction of the store, made where needed:
///
///     DialogTable dialogs(transaction);
///     if (auto record = dialogs.fetchOne(id)) { record->dialog.title = title; dialogs.save(*record); }
///
/// A failed step is recorded in the transaction, whose commit then fails.
///
/// Thread safety: as its transaction.
class DialogTable {
public:
    /// The schema step that makes the table and its index (model version 1). A file of
    /// version 1 holds exactly this: never change it.
    static const std::string& createStep();
    /// The statements the operations run; the store prepares them when it opens the file.
    static std::vector<const ObjectStoreQuery*> queries();

    explicit DialogTable(ObjectStoreTransaction& transaction) : transaction_(transaction) {}

    /// The first record whose dialogID equals `dialogID`; none when there is none or the read
    /// failed. Sees what this transaction wrote before.
    std::optional<DialogRecord> fetchOne(const std::string& dialogID);
    /// Every record, in store order, with one query; none when the read failed.
    std::optional<std::vector<DialogRecord>> fetchAll();
    /// Hands the attributes of every record, in store order, to `visit` as they are read, with
    /// one query: for reads of the whole store that need not hold it twice. False when the read
    /// failed (`visit` may have seen some records by then).
    bool forEach(const std::function<void(KSDialog&&)>& visit);
    /// A new empty record of this transaction; it is stored by save().
    DialogRecord create();
    /// Writes the record's attributes (inserting it on its first save).
    void save(DialogRecord& record);
    /// Removes a record of this transaction.
    void deleteRecord(const DialogRecord& record);
    /// Removes every record.
    void deleteAll();

private:
    DialogRecord readRecord(const ObjectStoreStatement& statement);

    ObjectStoreTransaction& transaction_;
};

}  // namespace palora
