#include <PaloraCore/KSDialog.hpp>

#include <algorithm>

namespace palora {

namespace {
bool isArrayOfTexts(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& m) { return m.is_string(); });
}
}  // namespace

Json KSDialog::toJSON() const {
    Json json = Json::object();
    if (title) json["name"] = *title;
    if (customData) json["custom_data"] = *customData;
    if (type) json["type"] = *type;
    if (members && isArrayOfTexts(*members)) json["members"] = *members;
    if (dialogID) json["id"] = *dialogID;
    // Both spellings of the custom data are part of the dictionary applications read.
    if (customData) json["customData"] = *customData;
    json["muted"] = muted.value_or(false);
    return json;
}

}  // namespace palora
