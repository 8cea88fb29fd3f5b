#pragma once

#include "platform/objectstore/ObjectStoreSchema.hpp"

namespace palora {

/// The schema of the library's store file ("PaloraCore.sqlite"): one step per model version,
/// in order, and the statements of its tables.
///
/// Version 1: the dialog table (DialogTable).
///
/// A new version appends its step (and its table's queries); a file of an older version is
/// brought forward when opened.
class StoreSchema {
public:
    static const ObjectStoreSchema& current();
};

}  // namespace palora
