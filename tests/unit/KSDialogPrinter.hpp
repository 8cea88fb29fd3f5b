#pragma once

#include <PaloraCore/KSDialog.hpp>

#include <ostream>

namespace palora {

/// Shows a dialog in a failed expectation with every attribute, ownerID and members that are
/// not texts included (toJSON() leaves them out).
inline void PrintTo(const KSDialog& dialog, std::ostream* out) {
    auto text = [](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, Json>)
            return value ? value->dump() : std::string("none");
        else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, bool>)
            return value ? std::string(*value ? "true" : "false") : std::string("none");
        else
            return value ? "\"" + *value + "\"" : std::string("none");
    };
    *out << "{id " << text(dialog.dialogID) << ", title " << text(dialog.title) << ", type " << text(dialog.type)
         << ", customData " << text(dialog.customData) << ", members " << text(dialog.members) << ", muted "
         << text(dialog.muted) << ", ownerID " << text(dialog.ownerID) << "}";
}

}  // namespace palora
