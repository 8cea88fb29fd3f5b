#include "store/StoreSchema.hpp"

#include "store/DialogTable.hpp"
#include "store/OutboxTable.hpp"

namespace palora {

const ObjectStoreSchema& StoreSchema::current() {
    static const ObjectStoreSchema schema = [] {
        auto queries = DialogTable::queries();
        for (const auto* query : OutboxTable::queries()) queries.push_back(query);
        // One step per model version, in order; a released step never changes.
        return ObjectStoreSchema({DialogTable::createStep(), OutboxTable::createStep()}, std::move(queries));
    }();
    return schema;
}

}  // namespace palora
