/*
 * Wraps one prepared SQLite statement that is owned alone and moved, never copied. A null handle
 * marks it invalid. Callers reset it with use(), bind values, step it, and read columns as
 * optional values.
 */
#include "platform/objectstore/ObjectStoreStatement.hpp"

#include <sqlite3.h>

#include <utility>

namespace palora {

ObjectStoreStatement::ObjectStoreStatement(sqlite3* db, std::string_view sql) {
    // The persistent flag tells SQLite the statement is kept for many runs. If preparing fails,
    // whatever handle was set is finalized and the pointer cleared, so valid() reports false.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

// Finalizing a null handle does nothing, so a moved-from or invalid statement is destroyed without
// harm.
ObjectStoreStatement::~ObjectStoreStatement() { sqlite3_finalize(statement_); }

ObjectStoreStatement::ObjectStoreStatement(ObjectStoreStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

// Without the self check, moving into itself would finalize the handle it then takes back.
ObjectStoreStatement& ObjectStoreStatement::operator=(ObjectStoreStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

// Resetting and clearing the bindings drops the last run's values. Returning *this allows chained
// calls such as begin_.use().step().
ObjectStoreStatement& ObjectStoreStatement::use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return *this;
}

void ObjectStoreStatement::bind(int index, const std::optional<std::string>& text) {
    if (text)
        bind(index, *text);
    else
        sqlite3_bind_null(statement_, index);
}

void ObjectStoreStatement::bind(int index, const std::string& text) {
    // Not copied: every caller binds, steps and is done with the statement while the text lives.
    sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void ObjectStoreStatement::bind(int index, std::optional<std::int64_t> number) {
    if (number)
        sqlite3_bind_int64(statement_, index, *number);
    else
        sqlite3_bind_null(statement_, index);
}

ObjectStoreStatement::Step ObjectStoreStatement::step() {
    // Every result other than a row or the end, busy included, counts as failed. The connection's
    // error then gives the reason.
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW: return Step::row;
        case SQLITE_DONE: return Step::done;
        default: return Step::failed;
    }
}

bool ObjectStoreStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::optional<std::string> ObjectStoreStatement::text(int column) const {
    // Columns of other types give none, not a converted value. The byte count keeps embedded zero
    // bytes.
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> ObjectStoreStatement::integer(int column) const {
    // Values that are not integers, real or text among them, give none instead of being converted.
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(statement_, column);
}

}  // namespace palora
