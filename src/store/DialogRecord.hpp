#pragma once

#include <PaloraCore/KSDialog.hpp>

#include "platform/objectstore/ObjectStoreRow.hpp"

namespace palora {

/// A cached dialog as one transaction of the store sees it: the dialog's attributes and the
/// row they belong to. It is valid only inside the transaction that fetched or created it;
/// another transaction refuses to save or delete it.
class DialogRecord {
public:
    /// The attributes. Changes reach the store when the transaction saves the record.
    KSDialog dialog;

private:
    friend class DialogTable;
    ObjectStoreRow row_;
};

}  // namespace palora
