#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// A dialog as the service describes it: the members of its JSON dictionary the cache uses.
/// Other keys (the service's own "type" among them) are ignored.
struct ServiceDialog {
    std::string id;
    std::string name;
    std::vector<std::string> members;
    std::optional<bool> muted;              ///< none when missing or not a Boolean
    std::optional<std::string> customData;  ///< none when missing or not a text

    /// Reads "id" and "name" (texts) and "members" (an array of texts); none when any of them
    /// is missing or of another kind, or `json` is not a dictionary.
    static std::optional<ServiceDialog> fromJSON(const Json& json);

    /// The value as an array of texts, or none.
    static std::optional<std::vector<std::string>> textArray(const Json& value);
};

}  // namespace palora
