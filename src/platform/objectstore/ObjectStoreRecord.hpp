#pragma once

#include <PaloraCore/KSDialog.hpp>

#include <cstdint>

namespace palora {

/// A record of the object store as one transaction sees it: the dialog's attributes and the
/// row they belong to. It is valid only inside the transaction that fetched or created it;
/// another transaction refuses to save or delete it.
class ObjectStoreRecord {
public:
    /// The attributes. Changes reach the store when the transaction saves the record.
    KSDialog dialog;

private:
    friend class ObjectStoreTransaction;
    std::int64_t row_ = 0;           // 0 until first saved
    std::uint64_t transaction_ = 0;  // serial of the owning transaction
};

}  // namespace palora
