#pragma once

#include <cstddef>
#include <string>

namespace palora {

/// One SQL statement that table code runs, named once, as a constant of static storage. The
/// store prepares every query of its schema when it opens the file and keeps it prepared for
/// every transaction: the query's number picks its prepared statement without a lookup.
///
/// Thread safety: made during static initialisation or by one thread; read from any.
class ObjectStoreQuery {
public:
    explicit ObjectStoreQuery(std::string sql);
    ObjectStoreQuery(const ObjectStoreQuery&) = delete;
    ObjectStoreQuery& operator=(const ObjectStoreQuery&) = delete;

    const std::string& sql() const { return sql_; }
    /// Unique in the process, counted from 0.
    std::size_t number() const { return number_; }

private:
    std::string sql_;
    std::size_t number_;
};

}  // namespace palora
