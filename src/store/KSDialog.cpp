/*
 * Turns a dialog into the dictionary applications read: name, type, id, custom data under two
 * keys, members, and a muted flag that defaults to false.
 */
#include <PaloraCore/KSDialog.hpp>

#include <algorithm>

namespace palora {

namespace {
bool isArrayOfTexts(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& m) { return m.is_string(); });
}
}  // namespace

// Copies the dialog and converts the copy, leaving this one untouched.
Json KSDialog::toJSON() const& { return KSDialog(*this).toJSON(); }

Json KSDialog::toJSON() && {
    Json json = Json::object();
    if (title) json["name"] = std::move(*title);
    // Both spellings of the custom data are part of the dictionary applications read.
    if (customData) {
        json["custom_data"] = *customData;
        json["customData"] = std::move(*customData);
    }
    if (type) json["type"] = std::move(*type);
    // Members that are not an array of texts are left out, for example ["a", 3].
    if (members && isArrayOfTexts(*members)) json["members"] = std::move(*members);
    if (dialogID) json["id"] = std::move(*dialogID);
    json["muted"] = muted.value_or(false);
    return json;
}

}  // namespace palora
