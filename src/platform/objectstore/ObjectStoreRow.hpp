#pragma once

#include <cstdint>

namespace palora {

/// Which row of a table a record is, as one transaction sees it: SQLite's row id once the
/// row is stored, and the transaction that fetched or created it. The transaction refuses a
/// row of another one (ObjectStoreTransaction::owns), so a record carried out of its
/// transaction cannot be written.
class ObjectStoreRow {
public:
    /// A row of no transaction.
    ObjectStoreRow() = default;

    /// True once the row is in the table (fetched, or inserted by this transaction).
    bool stored() const { return stored_; }
    /// SQLite's row id; meaningful only when stored().
    std::int64_t id() const { return id_; }

private:
    friend class ObjectStoreTransaction;
    ObjectStoreRow(std::uint64_t transaction, bool stored, std::int64_t id)
        : transaction_(transaction), stored_(stored), id_(id) {}

    std::uint64_t transaction_ = 0;  // serial of the owning transaction; 0: none
    bool stored_ = false;
    std::int64_t id_ = 0;
};

}  // namespace palora
