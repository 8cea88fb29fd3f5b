#include "store/StoreSchema.hpp"

#include "store/DialogTable.hpp"

namespace palora {

const ObjectStoreSchema& StoreSchema::current() {
    static const ObjectStoreSchema schema({DialogTable::createStep()}, DialogTable::queries());
    return schema;
}

}  // namespace palora
