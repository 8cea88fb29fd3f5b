#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/KSDialog.hpp>

#include "platform/objectstore/ObjectStoreStatement.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace palora {

/// The open SQLite file of the object store: its schema, its model check and the prepared
/// statements of every store operation. Rows are KSDialog records keyed by SQLite's row id.
///
/// Not thread-safe: only the store's worker thread uses it.
class ObjectStoreDatabase {
public:
    /// Version of the object model the schema below belongs to. A file of any other version
    /// is a cache of another library release: it is replaced, never migrated.
    static constexpr std::int64_t modelVersion = 1;
    /// Marks the file as ours ("PLRC"), so that a foreign SQLite file is replaced as well.
    static constexpr std::int64_t applicationID = 0x504C5243;

    struct Row {
        std::int64_t row = 0;
        KSDialog dialog;
    };

    struct OpenResult {
        std::unique_ptr<ObjectStoreDatabase> database;
        OptionalError error;
    };

    /// Opens `file`, creating it (mode 0600, its directory 0700) when missing. A file of
    /// another model version, a foreign database or a file that is not a database is replaced
    /// by an empty store.
    static OpenResult open(const std::filesystem::path& file);

    ~ObjectStoreDatabase();
    ObjectStoreDatabase(const ObjectStoreDatabase&) = delete;
    ObjectStoreDatabase& operator=(const ObjectStoreDatabase&) = delete;

    bool begin();
    /// False when the commit failed; the transaction is then still open (roll it back).
    bool commit();
    /// Ends an open transaction without saving; does nothing when none is open.
    void rollback();

    /// The first row whose dialogID equals `dialogID`, or none. False when the read failed.
    bool fetchOne(const std::string& dialogID, std::optional<Row>& out);
    /// Every row, in row order, with one query. False when the read failed.
    bool fetchAll(std::vector<Row>& out);
    /// Hands every row, in row order, to `visit` as it is read, with one query: the rows are
    /// never all held at once. False when the read failed (`visit` may have seen some rows).
    bool forEachRow(const std::function<void(Row&&)>& visit);
    /// Inserts `dialog` and sets `row` to its row id.
    bool insert(const KSDialog& dialog, std::int64_t& row);
    bool update(std::int64_t row, const KSDialog& dialog);
    bool remove(std::int64_t row);
    bool removeAll();

    /// The last SQLite failure as an error value.
    Error lastError() const;

private:
    explicit ObjectStoreDatabase(sqlite3* db);
    bool prepare();
    // Binds the dialog's values; `members` receives the members' JSON text, which must live
    // until the statement has run (text is bound without a copy).
    static void writeValues(ObjectStoreStatement& statement, const KSDialog& dialog,
                            std::optional<std::string>& members);
    static Row readRow(const ObjectStoreStatement& statement);

    sqlite3* db_;
    ObjectStoreStatement begin_, commit_, rollback_, fetchOne_, fetchAll_, insert_, update_, remove_, removeAll_;
};

}  // namespace palora
