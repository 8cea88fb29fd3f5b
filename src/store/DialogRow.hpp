#pragma once

#include <PaloraCore/KSDialog.hpp>

#include "platform/objectstore/ObjectStoreStatement.hpp"

#include <optional>
#include <string>

namespace palora {

/// How a KSDialog is kept in a row of the dialog table: members as JSON text, muted as 0 or
/// 1, the other attributes as texts, NULL for an absent one.
class DialogRow {
public:
    /// Binds the dialog to parameters 1 to 7: dialogID, title, type, customData, members, muted,
    /// ownerID. `members` receives the members' JSON text: texts are bound without a copy, so
    /// the dialog and `members` must live until the statement has run.
    static void bind(ObjectStoreStatement& statement, const KSDialog& dialog, std::optional<std::string>& members);
    /// The dialog of the row `statement` stands on, read from columns 1 to 7 in the order bound.
    /// Values of another type than written read as absent; members that are not JSON too.
    static KSDialog read(const ObjectStoreStatement& statement);
};

}  // namespace palora
