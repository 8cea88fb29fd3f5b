#include "platform/objectstore/ObjectStoreDatabase.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace palora {

namespace {

constexpr const char* kColumns = "pk, dialogID, title, type, customData, members, muted, ownerID";

Error sqliteError(sqlite3* db, int code, const std::string& what) {
    std::string message = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    return Error("SQLite", code, {{NSLocalizedDescriptionKey, message}, {NSLocalizedFailureReasonErrorKey, message}});
}

Error posixError(int code, const std::string& what) {
    std::string message = what + ": " + std::strerror(code);
    return Error("POSIX", code, {{NSLocalizedDescriptionKey, message}, {NSLocalizedFailureReasonErrorKey, message}});
}

// The directory holds the user's data: private to the user, as the settings file is.
OptionalError prepareDirectory(const std::filesystem::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? OptionalError() : posixError(ENOTDIR, dir.string());
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return posixError(ec.value(), dir.parent_path().string());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return posixError(errno, dir.string());
    return std::nullopt;
}

// Made before SQLite opens it, so that the file (and the journals SQLite gives the same mode)
// is never readable by others, whatever the umask.
OptionalError prepareFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return posixError(errno, file.string());
    OptionalError error;
    if (::fchmod(fd, 0600) != 0) error = posixError(errno, file.string());
    ::close(fd);
    return error;
}

void removeStoreFiles(const std::filesystem::path& file) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        auto path = file;
        path += suffix;
        std::filesystem::remove(path, ec);
    }
}

bool queryInteger(sqlite3* db, const char* sql, std::int64_t& value, int& rc) {
    ObjectStoreStatement statement(db, sql);
    if (!statement.valid()) {
        rc = sqlite3_errcode(db);
        return false;
    }
    rc = statement.step();
    if (rc != SQLITE_ROW) return false;
    value = statement.integer(0).value_or(0);
    return true;
}

enum class FileState { current, empty, replace, failed };

FileState inspect(sqlite3* db, int& rc) {
    std::int64_t application = 0, version = 0, objects = 0;
    if (!queryInteger(db, "PRAGMA application_id", application, rc) ||
        !queryInteger(db, "PRAGMA user_version", version, rc) ||
        !queryInteger(db, "SELECT count(*) FROM sqlite_master", objects, rc)) {
        int primary = rc & 0xFF;
        return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? FileState::replace : FileState::failed;
    }
    if (objects == 0) return FileState::empty;
    if (application == ObjectStoreDatabase::applicationID && version == ObjectStoreDatabase::modelVersion)
        return FileState::current;
    return FileState::replace;
}

bool createSchema(sqlite3* db) {
    std::string sql =
        "BEGIN;"
        "CREATE TABLE KSDialog (pk INTEGER PRIMARY KEY, dialogID TEXT, title TEXT, type TEXT, customData TEXT,"
        " members TEXT, muted INTEGER, ownerID TEXT);"
        "CREATE INDEX KSDialog_dialogID ON KSDialog (dialogID);"
        "PRAGMA application_id = " +
        std::to_string(ObjectStoreDatabase::applicationID) +
        ";"
        "PRAGMA user_version = " +
        std::to_string(ObjectStoreDatabase::modelVersion) +
        ";"
        "COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

}  // namespace

ObjectStoreDatabase::OpenResult ObjectStoreDatabase::open(const std::filesystem::path& file) {
    if (auto error = prepareDirectory(file.parent_path())) return {nullptr, error};
    // Two rounds at most: the file as found, then a fresh one in its place.
    for (int round = 0; round < 2; ++round) {
        if (auto error = prepareFile(file)) return {nullptr, error};
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            Error error = sqliteError(db, rc, "open " + file.string());
            sqlite3_close(db);
            return {nullptr, error};
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        auto state = inspect(db, rc);
        if (state == FileState::failed || (state == FileState::replace && round == 1)) {
            Error error = sqliteError(db, rc, "read " + file.string());
            sqlite3_close(db);
            return {nullptr, error};
        }
        if (state == FileState::replace) {
            sqlite3_close(db);
            removeStoreFiles(file);
            continue;
        }
        if (state == FileState::empty && !createSchema(db)) {
            Error error = sqliteError(db, sqlite3_extended_errcode(db), "create the store in " + file.string());
            sqlite3_close(db);
            return {nullptr, error};
        }
        // The store is a cache: a power cut may lose the last refresh, never the file.
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        std::unique_ptr<ObjectStoreDatabase> database(new ObjectStoreDatabase(db));
        if (database->prepare()) return {std::move(database), std::nullopt};
        // Ours by its marks, yet not the schema the statements need: start afresh.
        Error error = database->lastError();
        database.reset();
        if (round == 1) return {nullptr, error};
        removeStoreFiles(file);
    }
    return {nullptr, posixError(EIO, file.string())};
}

ObjectStoreDatabase::ObjectStoreDatabase(sqlite3* db) : db_(db) {}

ObjectStoreDatabase::~ObjectStoreDatabase() {
    // Statements first: a connection with live statements does not close.
    for (auto* statement :
         {&begin_, &commit_, &rollback_, &fetchOne_, &fetchAll_, &insert_, &update_, &remove_, &removeAll_})
        *statement = ObjectStoreStatement();
    sqlite3_close(db_);
}

bool ObjectStoreDatabase::prepare() {
    const std::string select = std::string("SELECT ") + kColumns + " FROM KSDialog";
    begin_ = ObjectStoreStatement(db_, "BEGIN IMMEDIATE");
    commit_ = ObjectStoreStatement(db_, "COMMIT");
    rollback_ = ObjectStoreStatement(db_, "ROLLBACK");
    fetchOne_ = ObjectStoreStatement(db_, select + " WHERE dialogID = ?1 ORDER BY pk LIMIT 1");
    fetchAll_ = ObjectStoreStatement(db_, select + " ORDER BY pk");
    insert_ = ObjectStoreStatement(db_,
                                   "INSERT INTO KSDialog (dialogID, title, type, customData, members, muted, ownerID)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    update_ =
        ObjectStoreStatement(db_,
                             "UPDATE KSDialog SET dialogID = ?1, title = ?2, type = ?3, customData = ?4, members = ?5,"
                             " muted = ?6, ownerID = ?7 WHERE pk = ?8");
    remove_ = ObjectStoreStatement(db_, "DELETE FROM KSDialog WHERE pk = ?1");
    removeAll_ = ObjectStoreStatement(db_, "DELETE FROM KSDialog");
    for (auto* statement :
         {&begin_, &commit_, &rollback_, &fetchOne_, &fetchAll_, &insert_, &update_, &remove_, &removeAll_})
        if (!statement->valid()) return false;
    return true;
}

bool ObjectStoreDatabase::begin() { return begin_.use().step() == SQLITE_DONE; }

bool ObjectStoreDatabase::commit() { return commit_.use().step() == SQLITE_DONE; }

void ObjectStoreDatabase::rollback() {
    if (!sqlite3_get_autocommit(db_)) rollback_.use().step();
}

ObjectStoreDatabase::Row ObjectStoreDatabase::readRow(const ObjectStoreStatement& statement) {
    Row row;
    row.row = statement.integer(0).value_or(0);
    auto& dialog = row.dialog;
    dialog.dialogID = statement.text(1);
    dialog.title = statement.text(2);
    dialog.type = statement.text(3);
    dialog.customData = statement.text(4);
    if (auto members = statement.text(5)) {
        Json value = Json::parse(*members, nullptr, /*allow_exceptions=*/false);
        if (!value.is_discarded()) dialog.members = std::move(value);
    }
    if (auto muted = statement.integer(6); muted && (*muted == 0 || *muted == 1)) dialog.muted = *muted == 1;
    dialog.ownerID = statement.text(7);
    return row;
}

void ObjectStoreDatabase::writeValues(ObjectStoreStatement& statement, const KSDialog& dialog,
                                      std::optional<std::string>& members) {
    statement.bind(1, dialog.dialogID);
    statement.bind(2, dialog.title);
    statement.bind(3, dialog.type);
    statement.bind(4, dialog.customData);
    if (dialog.members) members = dialog.members->dump(-1, ' ', false, Json::error_handler_t::replace);
    statement.bind(5, members);
    statement.bind(6, dialog.muted ? std::optional<std::int64_t>(*dialog.muted ? 1 : 0) : std::nullopt);
    statement.bind(7, dialog.ownerID);
}

bool ObjectStoreDatabase::fetchOne(const std::string& dialogID, std::optional<Row>& out) {
    auto& statement = fetchOne_.use();
    statement.bind(1, dialogID);
    int rc = statement.step();
    out.reset();
    if (rc == SQLITE_ROW) out = readRow(statement);
    bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    statement.use();  // ends the read at once rather than at the next use
    return ok;
}

bool ObjectStoreDatabase::fetchAll(std::vector<Row>& out) {
    out.clear();
    return forEachRow([&](Row&& row) { out.push_back(std::move(row)); });
}

bool ObjectStoreDatabase::forEachRow(const std::function<void(Row&&)>& visit) {
    auto& statement = fetchAll_.use();
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) visit(readRow(statement));
    statement.use();
    return rc == SQLITE_DONE;
}

bool ObjectStoreDatabase::insert(const KSDialog& dialog, std::int64_t& row) {
    auto& statement = insert_.use();
    std::optional<std::string> members;
    writeValues(statement, dialog, members);
    if (statement.step() != SQLITE_DONE) return false;
    row = sqlite3_last_insert_rowid(db_);
    return true;
}

bool ObjectStoreDatabase::update(std::int64_t row, const KSDialog& dialog) {
    auto& statement = update_.use();
    std::optional<std::string> members;
    writeValues(statement, dialog, members);
    statement.bind(8, row);
    return statement.step() == SQLITE_DONE;
}

bool ObjectStoreDatabase::remove(std::int64_t row) {
    auto& statement = remove_.use();
    statement.bind(1, row);
    return statement.step() == SQLITE_DONE;
}

bool ObjectStoreDatabase::removeAll() { return removeAll_.use().step() == SQLITE_DONE; }

Error ObjectStoreDatabase::lastError() const {
    return sqliteError(db_, sqlite3_extended_errcode(db_), "store operation failed");
}

}  // namespace palora
