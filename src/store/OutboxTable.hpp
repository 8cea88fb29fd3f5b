#pragma once

#include "platform/objectstore/ObjectStoreQuery.hpp"
#include "platform/objectstore/ObjectStoreTransaction.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palora {

/// One row of the outbox: a queued message and where it stands, as texts and numbers (the
/// messaging layer gives them their meaning).
struct OutboxRow {
    std::string clientID;
    std::string userID;
    std::string target;  ///< "dialog", "user" or "channel"
    std::string targetID;
    std::string message;  ///< JSON text
    std::string state;    ///< "queued", "waitingToRetry", "failed", "sending"
    std::int64_t attempts = 0;
    std::optional<std::string> error;         ///< JSON text {"domain", "code", "description"}
    std::optional<std::int64_t> nextAttempt;  ///< milliseconds since 1970
    bool outcomeUnknown = false;              ///< the last send may have been stored
};

/// The table of queued messages ("Outbox", model version 2 of the store), and the operations
/// the outbox runs on it inside one transaction of the store. Rows are kept in queue order
/// (SQLite's row id) and looked up by client ID.
///
/// Thread safety: as its transaction.
class OutboxTable {
public:
    /// The schema step that makes the table (model version 1 to 2).
    static const std::string& createStep();
    static std::vector<const ObjectStoreQuery*> queries();

    explicit OutboxTable(ObjectStoreTransaction& transaction) : transaction_(transaction) {}

    void insert(const OutboxRow& row);
    /// Writes the row's state, attempts, error, next attempt and outcome flag.
    void update(const OutboxRow& row);
    void remove(const std::string& clientID);
    /// The user's rows in queue order; none when the read failed.
    std::optional<std::vector<OutboxRow>> forUser(const std::string& userID);

private:
    ObjectStoreTransaction& transaction_;
};

}  // namespace palora
