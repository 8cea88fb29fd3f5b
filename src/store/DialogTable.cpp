/*
 * Runs the dialog table's SQL through the store transaction it was made with: each operation takes
 * one prepared statement from the transaction, binds it, steps or runs it, and leaves failures for
 * the transaction to record. Read rows carry the row id in column 0 ahead of DialogRow's seven
 * columns, so DialogRow's numbering lines up with the insert and update parameters. Records pair a
 * row handle of the transaction with the dialog's attributes; save() and deleteRecord() act only
 * on rows the transaction owns.
 */
#include "store/DialogTable.hpp"

#include "store/DialogRow.hpp"

namespace palora {

namespace {

// The columns read are DialogRow's, the row id first.
struct Queries {
    // Oldest matching row: with several rows of one dialogID, the lowest pk wins.
    ObjectStoreQuery fetchOne{
        "SELECT pk, dialogID, title, type, customData, members, muted, ownerID FROM KSDialog"
        " WHERE dialogID = ?1 ORDER BY pk LIMIT 1"};
    ObjectStoreQuery fetchAll{
        "SELECT pk, dialogID, title, type, customData, members, muted, ownerID FROM KSDialog ORDER BY pk"};
    ObjectStoreQuery insert{
        "INSERT INTO KSDialog (dialogID, title, type, customData, members, muted, ownerID)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"};
    // Parameters 1 to 7 are DialogRow's; ?8 is the row id, bound by save().
    ObjectStoreQuery update{
        "UPDATE KSDialog SET dialogID = ?1, title = ?2, type = ?3, customData = ?4, members = ?5,"
        " muted = ?6, ownerID = ?7 WHERE pk = ?8"};
    ObjectStoreQuery remove{"DELETE FROM KSDialog WHERE pk = ?1"};
    ObjectStoreQuery removeAll{"DELETE FROM KSDialog"};
};

const Queries& dialogQueries() {
    // Built once, on first use; the initialization of a local static is thread-safe in C++.
    static const Queries all;
    return all;
}

}  // namespace

const std::string& DialogTable::createStep() {
    // Two statements in one step: the table, then the index that serves the dialogID lookup of
    // fetchOne.
    static const std::string step =
        "CREATE TABLE KSDialog (pk INTEGER PRIMARY KEY, dialogID TEXT, title TEXT, type TEXT, customData TEXT,"
        " members TEXT, muted INTEGER, ownerID TEXT);"
        "CREATE INDEX KSDialog_dialogID ON KSDialog (dialogID);";
    return step;
}

std::vector<const ObjectStoreQuery*> DialogTable::queries() {
    const auto& q = dialogQueries();
    return {&q.fetchOne, &q.fetchAll, &q.insert, &q.update, &q.remove, &q.removeAll};
}

DialogRecord DialogTable::readRecord(const ObjectStoreStatement& statement) {
    DialogRecord record;
    record.row_ = transaction_.storedRow(statement.integer(0).value_or(0));
    record.dialog = DialogRow::read(statement);
    return record;
}

std::optional<DialogRecord> DialogTable::fetchOne(const std::string& dialogID) {
    auto* statement = transaction_.statement(dialogQueries().fetchOne);
    if (!statement) return std::nullopt;
    statement->bind(1, dialogID);
    std::optional<DialogRecord> record;
    if (transaction_.nextRow(*statement)) record = readRecord(*statement);
    statement->use();  // ends the read at once rather than at the next use
    return record;
}

std::optional<std::vector<DialogRecord>> DialogTable::fetchAll() {
    auto* statement = transaction_.statement(dialogQueries().fetchAll);
    if (!statement) return std::nullopt;
    std::vector<DialogRecord> records;
    while (transaction_.nextRow(*statement)) records.push_back(readRecord(*statement));
    statement->use();
    // A read that stopped on an error returns none rather than a partial list.
    if (transaction_.failed()) return std::nullopt;
    return records;
}

bool DialogTable::forEach(const std::function<void(KSDialog&&)>& visit) {
    auto* statement = transaction_.statement(dialogQueries().fetchAll);
    if (!statement) return false;
    while (transaction_.nextRow(*statement)) visit(DialogRow::read(*statement));
    statement->use();
    return !transaction_.failed();
}

DialogRecord DialogTable::create() {
    DialogRecord record;
    record.row_ = transaction_.newRow();
    return record;
}

void DialogTable::save(DialogRecord& record) {
    // Records of another transaction are ignored, without an error.
    if (!transaction_.owns(record.row_)) return;
    // Written from the record itself: a refresh saves every dialog of the list.
    const bool stored = record.row_.stored();
    auto* statement = transaction_.statement(stored ? dialogQueries().update : dialogQueries().insert);
    if (!statement) return;
    // Declared here so the bound members text outlives the insert or update that follows.
    std::optional<std::string> members;
    DialogRow::bind(*statement, record.dialog, members);
    // A first save goes through the transaction's insert with the record's row; later saves update
    // by row id.
    if (!stored) {
        transaction_.insert(*statement, record.row_);
        return;
    }
    statement->bind(8, record.row_.id());
    transaction_.run(*statement);
}

void DialogTable::deleteRecord(const DialogRecord& record) {
    // A record never saved has no row to remove, so nothing runs.
    if (!transaction_.owns(record.row_) || !record.row_.stored()) return;
    auto* statement = transaction_.statement(dialogQueries().remove);
    if (!statement) return;
    statement->bind(1, record.row_.id());
    transaction_.run(*statement);
}

void DialogTable::deleteAll() {
    if (auto* statement = transaction_.statement(dialogQueries().removeAll)) transaction_.run(*statement);
}

}  // namespace palora
