/*
 * Turns the service's JSON for a dialog into a ServiceDialog. It is refused unless id, name and
 * members have the expected kinds; muted and custom data are read only when present and of the
 * right kind.
 */
#include "store/ServiceDialog.hpp"

namespace palora {

std::optional<std::vector<std::string>> ServiceDialog::textArray(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& member : value) {
        // One member that is not a text refuses the whole array: ["a", 1] gives none, not ["a"].
        if (!member.is_string()) return std::nullopt;
        texts.push_back(member.get<std::string>());
    }
    return texts;
}

std::optional<ServiceDialog> ServiceDialog::fromJSON(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    auto name = json.find("name");
    auto members = json.find("members");
    if (id == json.end() || !id->is_string() || name == json.end() || !name->is_string() || members == json.end())
        return std::nullopt;
    auto memberTexts = textArray(*members);
    if (!memberTexts) return std::nullopt;

    ServiceDialog dialog{id->get<std::string>(), name->get<std::string>(), std::move(*memberTexts), std::nullopt,
                         std::nullopt};
    // A muted of another kind, such as the text "true", leaves muted as none and does not refuse
    // the dialog.
    if (auto muted = json.find("muted"); muted != json.end() && muted->is_boolean()) dialog.muted = muted->get<bool>();
    if (auto custom = json.find("custom_data"); custom != json.end() && custom->is_string())
        dialog.customData = custom->get<std::string>();
    return dialog;
}

}  // namespace palora
