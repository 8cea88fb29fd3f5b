/*
 * Maps a KSDialog to and from the seven parameters and columns of a dialog row, in the same order
 * both ways: members travel as compact JSON text and muted as 0, 1 or NULL.
 */
#include "store/DialogRow.hpp"

namespace palora {

void DialogRow::bind(ObjectStoreStatement& statement, const KSDialog& dialog, std::optional<std::string>& members) {
    statement.bind(1, dialog.dialogID);
    statement.bind(2, dialog.title);
    statement.bind(3, dialog.type);
    statement.bind(4, dialog.customData);
    // Compact text; invalid UTF-8 in a member text is replaced rather than thrown on.
    if (dialog.members) members = dialog.members->dump(-1, ' ', false, Json::error_handler_t::replace);
    statement.bind(5, members);
    statement.bind(6, dialog.muted ? std::optional<std::int64_t>(*dialog.muted ? 1 : 0) : std::nullopt);
    statement.bind(7, dialog.ownerID);
}

KSDialog DialogRow::read(const ObjectStoreStatement& statement) {
    KSDialog dialog;
    dialog.dialogID = statement.text(1);
    dialog.title = statement.text(2);
    dialog.type = statement.text(3);
    dialog.customData = statement.text(4);
    if (auto members = statement.text(5)) {
        Json value = Json::parse(*members, nullptr, /*allow_exceptions=*/false);
        if (!value.is_discarded()) dialog.members = std::move(value);
    }
    // Only 0 and 1 are read back; any other integer leaves muted absent.
    if (auto muted = statement.integer(6); muted && (*muted == 0 || *muted == 1)) dialog.muted = *muted == 1;
    dialog.ownerID = statement.text(7);
    return dialog;
}

}  // namespace palora
