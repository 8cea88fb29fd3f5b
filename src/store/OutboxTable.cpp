/*
 * Stores the outbox's queued messages in the Outbox table, through the transaction an OutboxTable
 * is built on. The four statements are created once for the process, and queries() lists them so
 * the schema can register them. Each operation asks the transaction for its prepared statement,
 * binds values by position and runs it. insert writes a whole row, update changes its delivery
 * fields and remove deletes it, each keyed by clientID; forUser reads one user's rows back in
 * insertion order.
 */
#include "store/OutboxTable.hpp"

namespace palora {

namespace {

// Parameters are numbered, and ?1 is always clientID, which UPDATE and DELETE use in their WHERE
// clause; the binding code below must follow these numbers.
struct Queries {
    ObjectStoreQuery insert{
        "INSERT INTO Outbox (clientID, userID, target, targetID, message, state, attempts, error, nextAttempt,"
        " outcomeUnknown) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"};
    ObjectStoreQuery update{
        "UPDATE Outbox SET state = ?2, attempts = ?3, error = ?4, nextAttempt = ?5, outcomeUnknown = ?6"
        " WHERE clientID = ?1"};
    ObjectStoreQuery remove{"DELETE FROM Outbox WHERE clientID = ?1"};
    ObjectStoreQuery forUser{
        "SELECT clientID, userID, target, targetID, message, state, attempts, error, nextAttempt, outcomeUnknown"
        " FROM Outbox WHERE userID = ?1 ORDER BY pk"};
};

const Queries& outboxQueries() {
    static const Queries all;
    return all;
}

}  // namespace

// One step holds two statements: the table, and an index on (userID, pk) that serves both
// forUser's filter and its ORDER BY pk.
const std::string& OutboxTable::createStep() {
    static const std::string step =
        "CREATE TABLE Outbox (pk INTEGER PRIMARY KEY, clientID TEXT NOT NULL UNIQUE, userID TEXT NOT NULL,"
        " target TEXT NOT NULL, targetID TEXT NOT NULL, message TEXT NOT NULL, state TEXT NOT NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0, error TEXT, nextAttempt INTEGER,"
        " outcomeUnknown INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX Outbox_userID ON Outbox (userID, pk);";
    return step;
}

std::vector<const ObjectStoreQuery*> OutboxTable::queries() {
    const auto& q = outboxQueries();
    return {&q.insert, &q.update, &q.remove, &q.forUser};
}

void OutboxTable::insert(const OutboxRow& row) {
    auto* statement = transaction_.statement(outboxQueries().insert);
    // When the transaction gives no statement, nothing is bound or run.
    if (!statement) return;
    statement->bind(1, row.clientID);
    statement->bind(2, row.userID);
    statement->bind(3, row.target);
    statement->bind(4, row.targetID);
    statement->bind(5, row.message);
    statement->bind(6, row.state);
    statement->bind(7, std::optional<std::int64_t>(row.attempts));
    statement->bind(8, row.error);
    statement->bind(9, row.nextAttempt);
    // The flag is stored as the integer 1 or 0; forUser turns any non-zero value back into true.
    statement->bind(10, std::optional<std::int64_t>(row.outcomeUnknown ? 1 : 0));
    transaction_.run(*statement);
}

void OutboxTable::update(const OutboxRow& row) {
    auto* statement = transaction_.statement(outboxQueries().update);
    if (!statement) return;
    // userID, target, targetID and message are not in the SET list, so they keep their inserted
    // values.
    statement->bind(1, row.clientID);
    statement->bind(2, row.state);
    statement->bind(3, std::optional<std::int64_t>(row.attempts));
    statement->bind(4, row.error);
    statement->bind(5, row.nextAttempt);
    statement->bind(6, std::optional<std::int64_t>(row.outcomeUnknown ? 1 : 0));
    transaction_.run(*statement);
}

void OutboxTable::remove(const std::string& clientID) {
    auto* statement = transaction_.statement(outboxQueries().remove);
    if (!statement) return;
    statement->bind(1, clientID);
    transaction_.run(*statement);
}

std::optional<std::vector<OutboxRow>> OutboxTable::forUser(const std::string& userID) {
    auto* statement = transaction_.statement(outboxQueries().forUser);
    if (!statement) return std::nullopt;
    statement->bind(1, userID);
    std::vector<OutboxRow> rows;
    while (transaction_.nextRow(*statement)) {
        OutboxRow row;
        // Required columns fall back to empty text or 0 when the read gives none, while error and
        // nextAttempt keep none as none.
        row.clientID = statement->text(0).value_or("");
        row.userID = statement->text(1).value_or("");
        row.target = statement->text(2).value_or("");
        row.targetID = statement->text(3).value_or("");
        row.message = statement->text(4).value_or("");
        row.state = statement->text(5).value_or("");
        row.attempts = statement->integer(6).value_or(0);
        row.error = statement->text(7);
        row.nextAttempt = statement->integer(8);
        row.outcomeUnknown = statement->integer(9).value_or(0) != 0;
        rows.push_back(std::move(row));
    }
    statement->use();
    // A failure part-way through the read gives none, not the rows collected so far.
    if (transaction_.failed()) return std::nullopt;
    return rows;
}

}  // namespace palora
