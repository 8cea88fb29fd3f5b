/*
 * Each query takes its number from one process-wide atomic counter, so numbers stay unique.
 */
#include "platform/objectstore/ObjectStoreQuery.hpp"

#include <atomic>

namespace palora {

namespace {
std::atomic<std::size_t> nextNumber{0};
}  // namespace

ObjectStoreQuery::ObjectStoreQuery(std::string_view sql) : sql_(sql), number_(nextNumber++) {}

}  // namespace palora
