#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace palora {

/// One prepared SQLite statement, kept for reuse. use() resets it and clears its bindings, so
/// each caller starts from a clean statement. Not thread-safe: the store's worker owns it.
class ObjectStoreStatement {
public:
    enum class Step { row, done, failed };

    ObjectStoreStatement() = default;
    /// Prepares `sql`; valid() tells whether that worked.
    ObjectStoreStatement(sqlite3* db, std::string_view sql);
    ~ObjectStoreStatement();
    ObjectStoreStatement(ObjectStoreStatement&& other) noexcept;
    ObjectStoreStatement& operator=(ObjectStoreStatement&& other) noexcept;
    ObjectStoreStatement(const ObjectStoreStatement&) = delete;
    ObjectStoreStatement& operator=(const ObjectStoreStatement&) = delete;

    bool valid() const { return statement_ != nullptr; }

    /// Resets the statement for a new run.
    ObjectStoreStatement& use();
    /// Binds parameter `index` (1-based); none binds NULL. The text is not copied: it must
    /// stay alive and unchanged until the statement is next used, so temporaries are refused.
    void bind(int index, const std::optional<std::string>& text);
    void bind(int index, const std::string& text);
    void bind(int index, std::optional<std::string>&& text) = delete;
    void bind(int index, std::string&& text) = delete;
    void bind(int index, std::optional<std::int64_t> number);

    /// Runs one step: a row to read, done, or failed (the connection holds the error).
    Step step();

    bool isNull(int column) const;
    /// The column as text, or none for NULL and for values that are not text.
    std::optional<std::string> text(int column) const;
    /// The column as an integer, or none for NULL and for values that are not integers.
    std::optional<std::int64_t> integer(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace palora
