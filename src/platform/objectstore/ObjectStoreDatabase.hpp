#pragma once

#include <PaloraCore/Error.hpp>

#include "platform/objectstore/ObjectStoreQuery.hpp"
#include "platform/objectstore/ObjectStoreSchema.hpp"
#include "platform/objectstore/ObjectStoreStatement.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct sqlite3;

namespace palora {

/// The open SQLite file of the object store: the file's marks (application ID, model
/// version), bringing its schema up to date, transactions, and the prepared statements of the
/// schema's queries. What the tables hold is their users' business.
///
/// Not thread-safe: one thread uses it (the store's worker).
class ObjectStoreDatabase {
public:
    /// Marks the file as ours ("PLRC"), so that a foreign SQLite file is replaced.
    static constexpr std::int64_t applicationID = 0x504C5243;

    struct OpenResult {
        std::unique_ptr<ObjectStoreDatabase> database;
        OptionalError error;
    };

    /// Opens `file` under `schema`, creating it (mode 0600, its directory 0700) when missing:
    /// - a missing or empty file gets every step of the schema;
    /// - a file of an older model version is brought forward step by step in one transaction.
    ///   When that fails, the file is left as it was and the error returned: it may hold what
    ///   exists nowhere else, and a later release can still read it. A file that turns out to
    ///   be unreadable on the way (corrupt) is replaced like the next case;
    /// - a file of a newer model version, a foreign database, a file that is not a database,
    ///   or one of ours that the schema's queries do not fit, is replaced by an empty store.
    static OpenResult open(const std::filesystem::path& file, const ObjectStoreSchema& schema);

    ~ObjectStoreDatabase();
    ObjectStoreDatabase(const ObjectStoreDatabase&) = delete;
    ObjectStoreDatabase& operator=(const ObjectStoreDatabase&) = delete;

    bool begin();
    /// False when the commit failed; the transaction is then still open (roll it back).
    bool commit();
    /// Ends an open transaction without saving; does nothing when none is open.
    void rollback();

    /// The prepared statement of `query`, as left by its last use; none when the query is not
    /// one of the schema's.
    ObjectStoreStatement* statement(const ObjectStoreQuery& query);
    /// The row id of the last row inserted.
    std::int64_t lastInsertRowID() const;
    /// The last SQLite failure as an error value.
    Error lastError() const;

private:
    explicit ObjectStoreDatabase(sqlite3* db);
    /// Prepares the schema's queries; false when one does not prepare.
    bool prepare(const ObjectStoreSchema& schema);
    /// Runs the steps after version `from`, marks the file and prepares the queries, in one
    /// transaction that is undone on any failure, whose error it returns.
    OptionalError migrate(const ObjectStoreSchema& schema, std::int64_t from, const std::filesystem::path& file);
    /// Runs `sql` (any number of statements) to its end; false when it failed.
    bool execute(const std::string& sql);
    Error errorAbout(const std::string& what) const;

    sqlite3* db_;
    ObjectStoreStatement begin_, commit_, rollback_;
    std::vector<ObjectStoreStatement> statements_;  // by query number; invalid for other numbers
};

}  // namespace palora
