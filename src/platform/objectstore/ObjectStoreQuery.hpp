#pragma once

#include <cstddef>
#include <string_view>

namespace palora {

/// One SQL statement that table code runs, named once, as a constant of static storage. The
/// store prepares every query of its schema when it opens the file and keeps it prepared for
/// every transaction: the query's number picks its prepared statement without a lookup.
///
/// The SQL is a literal, and the query has nothing to destroy: the store's thread may still
/// prepare it while the process ends and destroys its statics.
///
/// Thread safety: made during static initialisation or by one thread; read from any.
class ObjectStoreQuery {
public:
    template <std::size_t N>
    explicit ObjectStoreQuery(const char (&sql)[N]) : ObjectStoreQuery(std::string_view(sql, N - 1)) {}
    ObjectStoreQuery(const ObjectStoreQuery&) = delete;
    ObjectStoreQuery& operator=(const ObjectStoreQuery&) = delete;

    std::string_view sql() const { return sql_; }
    /// Unique in the process, counted from 0.
    std::size_t number() const { return number_; }

private:
    explicit ObjectStoreQuery(std::string_view sql);

    std::string_view sql_;
    std::size_t number_;
};

}  // namespace palora
