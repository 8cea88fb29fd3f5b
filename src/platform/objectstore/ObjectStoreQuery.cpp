#include "platform/objectstore/ObjectStoreQuery.hpp"

#include <atomic>

namespace palora {

namespace {
std::atomic<std::size_t> nextNumber{0};
}  // namespace

ObjectStoreQuery::ObjectStoreQuery(std::string sql) : sql_(std::move(sql)), number_(nextNumber++) {}

}  // namespace palora
