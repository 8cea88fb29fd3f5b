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
    if (!database_)
        failure_ = storeError("The store is not open");
    else if (!database_->begin())
        failWithDatabaseError();
}

bool ObjectStoreTransaction::ready() { return database_ && !failure_; }

void ObjectStoreTransaction::failWithDatabaseError() {
    if (!failure_) failure_ = database_->lastError();
}

bool ObjectStoreTransaction::owns(const ObjectStoreRecord& record) {
    if (record.transaction_ == serial_) return true;
    if (!failure_) failure_ = storeError("A record was used outside the transaction that fetched it");
    return false;
}

std::optional<ObjectStoreRecord> ObjectStoreTransaction::fetchOne(const std::string& dialogID) {
    if (!ready()) return std::nullopt;
    std::optional<ObjectStoreDatabase::Row> row;
    if (!database_->fetchOne(dialogID, row)) {
        failWithDatabaseError();
        return std::nullopt;
    }
    if (!row) return std::nullopt;
    ObjectStoreRecord record;
    record.dialog = std::move(row->dialog);
    record.row_ = row->row;
    record.transaction_ = serial_;
    return record;
}

std::optional<std::vector<ObjectStoreRecord>> ObjectStoreTransaction::fetchAll() {
    if (!ready()) return std::nullopt;
    std::vector<ObjectStoreDatabase::Row> rows;
    if (!database_->fetchAll(rows)) {
        failWithDatabaseError();
        return std::nullopt;
    }
    std::vector<ObjectStoreRecord> records(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        records[i].dialog = std::move(rows[i].dialog);
        records[i].row_ = rows[i].row;
        records[i].transaction_ = serial_;
    }
    return records;
}

bool ObjectStoreTransaction::forEachDialog(const std::function<void(KSDialog&&)>& visit) {
    if (!ready()) return false;
    if (!database_->forEachRow([&](ObjectStoreDatabase::Row&& row) { visit(std::move(row.dialog)); })) {
        failWithDatabaseError();
        return false;
    }
    return true;
}

ObjectStoreRecord ObjectStoreTransaction::create() {
    ObjectStoreRecord record;
    record.transaction_ = serial_;
    return record;
}

void ObjectStoreTransaction::save(ObjectStoreRecord& record) {
    if (!ready() || !owns(record)) return;
    // Written from the record itself: a refresh saves every dialog of the list.
    bool ok = record.row_ == 0 ? database_->insert(record.dialog, record.row_)
                               : database_->update(record.row_, record.dialog);
    if (!ok) failWithDatabaseError();
}

void ObjectStoreTransaction::deleteRecord(const ObjectStoreRecord& record) {
    if (!ready() || !owns(record) || record.row_ == 0) return;
    if (!database_->remove(record.row_)) failWithDatabaseError();
}

void ObjectStoreTransaction::deleteAll() {
    if (!ready()) return;
    if (!database_->removeAll()) failWithDatabaseError();
}

void ObjectStoreTransaction::commit(CommitCompletion completion) {
    committed_ = true;
    if (completion) commits_.push_back(std::move(completion));
}

ObjectStoreTransaction::Committed ObjectStoreTransaction::finish() {
    if (!committed_) {
        if (database_) database_->rollback();
        return {};
    }
    SaveResult result;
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
