#include "platform/objectstore/ObjectStoreDatabase.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace palora {

namespace {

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

// What SQLite says of a file it cannot read as a database at all.
bool unreadable(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool queryInteger(sqlite3* db, const char* sql, std::int64_t& value) {
    ObjectStoreStatement statement(db, sql);
    if (!statement.valid() || statement.step() != ObjectStoreStatement::Step::row) return false;
    value = statement.integer(0).value_or(0);
    return true;
}

struct FileState {
    enum { ours, replace, failed } kind;
    std::int64_t version = 0;  // of a file of ours; 0 for an empty file
    int code = SQLITE_OK;      // of a failed read
};

FileState inspect(sqlite3* db, std::int64_t modelVersion) {
    std::int64_t application = 0, version = 0, objects = 0;
    if (!queryInteger(db, "PRAGMA application_id", application) || !queryInteger(db, "PRAGMA user_version", version) ||
        !queryInteger(db, "SELECT count(*) FROM sqlite_master", objects)) {
        const int code = sqlite3_extended_errcode(db);
        return {unreadable(code) ? FileState::replace : FileState::failed, 0, code};
    }
    if (objects == 0) return {FileState::ours, 0};
    // Version 0 with objects in it is none of ours: our files get their version with their tables.
    if (application != ObjectStoreDatabase::applicationID || version < 1 || version > modelVersion)
        return {FileState::replace};
    return {FileState::ours, version};
}

}  // namespace

ObjectStoreDatabase::OpenResult ObjectStoreDatabase::open(const std::filesystem::path& file,
                                                          const ObjectStoreSchema& schema) {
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
        std::unique_ptr<ObjectStoreDatabase> database(new ObjectStoreDatabase(db));
        const auto state = inspect(db, schema.modelVersion());
        if (state.kind == FileState::failed || (state.kind == FileState::replace && round == 1))
            return {nullptr, sqliteError(db, state.code, "read " + file.string())};
        bool replace = state.kind == FileState::replace;
        if (!replace && state.version < schema.modelVersion()) {
            if (auto error = database->migrate(schema, state.version, file)) {
                if (round == 1 || !unreadable(error->code())) return {nullptr, error};
                replace = true;
            }
        } else if (!replace && !database->prepare(schema)) {
            // Ours by its marks, yet not the schema the queries need: start afresh.
            if (round == 1) return {nullptr, database->lastError()};
            replace = true;
        }
        if (replace) {
            database.reset();
            removeStoreFiles(file);
            continue;
        }
        // The store is a cache: a power cut may lose the last refresh, never the file.
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        return {std::move(database), std::nullopt};
    }
    return {nullptr, posixError(EIO, file.string())};
}

ObjectStoreDatabase::ObjectStoreDatabase(sqlite3* db)
    : db_(db), begin_(db, "BEGIN IMMEDIATE"), commit_(db, "COMMIT"), rollback_(db, "ROLLBACK") {}

ObjectStoreDatabase::~ObjectStoreDatabase() {
    // Statements first: a connection with live statements does not close.
    statements_.clear();
    for (auto* statement : {&begin_, &commit_, &rollback_}) *statement = ObjectStoreStatement();
    sqlite3_close(db_);
}

bool ObjectStoreDatabase::prepare(const ObjectStoreSchema& schema) {
    if (!begin_.valid() || !commit_.valid() || !rollback_.valid()) return false;
    statements_.clear();
    for (const auto* query : schema.queries()) {
        if (query->number() >= statements_.size()) statements_.resize(query->number() + 1);
        auto& statement = statements_[query->number()];
        statement = ObjectStoreStatement(db_, query->sql());
        if (!statement.valid()) return false;
    }
    return true;
}

OptionalError ObjectStoreDatabase::migrate(const ObjectStoreSchema& schema, std::int64_t from,
                                           const std::filesystem::path& file) {
    const auto to = schema.modelVersion();
    const std::string what = from == 0 ? "create the store in " + file.string()
                                       : "bring the store in " + file.string() + " from version " +
                                             std::to_string(from) + " to " + std::to_string(to);
    bool done = begin();
    for (auto version = from; done && version < to; ++version)
        done = execute(schema.steps()[static_cast<std::size_t>(version)]);
    // The queries are prepared inside the transaction: steps that leave tables the queries do
    // not fit are undone with the rest.
    done = done &&
           execute("PRAGMA application_id = " + std::to_string(applicationID) +
                   "; PRAGMA user_version = " + std::to_string(to) + ";") &&
           prepare(schema) && commit();
    if (done) return std::nullopt;
    Error error = errorAbout(what);
    statements_.clear();
    rollback();
    return error;
}

bool ObjectStoreDatabase::execute(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ObjectStoreDatabase::begin() { return begin_.use().step() == ObjectStoreStatement::Step::done; }

bool ObjectStoreDatabase::commit() { return commit_.use().step() == ObjectStoreStatement::Step::done; }

void ObjectStoreDatabase::rollback() {
    if (!sqlite3_get_autocommit(db_)) rollback_.use().step();
}

ObjectStoreStatement* ObjectStoreDatabase::statement(const ObjectStoreQuery& query) {
    if (query.number() >= statements_.size() || !statements_[query.number()].valid()) return nullptr;
    return &statements_[query.number()];
}

std::int64_t ObjectStoreDatabase::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

Error ObjectStoreDatabase::lastError() const { return errorAbout("store operation failed"); }

Error ObjectStoreDatabase::errorAbout(const std::string& what) const {
    return sqliteError(db_, sqlite3_extended_errcode(db_), what);
}

}  // namespace palora
