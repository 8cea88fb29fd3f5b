#include "chat/DialogDirectory.hpp"

#include "chat/JsonText.hpp"

namespace palora::examples {

void DialogDirectory::remember(const Json& dialog) {
    const std::string id = JsonText::member(dialog, "id");
    if (!id.empty()) names_[id] = JsonText::member(dialog, "name");
}

std::string DialogDirectory::nameOf(const std::string& id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? "" : found->second;
}

std::optional<std::string> DialogDirectory::resolve(const std::string& idOrName) const {
    if (knows(idOrName)) return idOrName;
    std::optional<std::string> match;
    for (const auto& [id, name] : names_) {
        if (name != idOrName) continue;
        if (match) return std::nullopt;
        match = id;
    }
    return match;
}

}  // namespace palora::examples
