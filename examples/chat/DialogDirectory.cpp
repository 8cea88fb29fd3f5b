/*
 * Maps dialog IDs to names as dialog dictionaries arrive. Lookups go by ID or by name, and a name
 * resolves only when exactly one known dialog carries it.
 */
#include "chat/DialogDirectory.hpp"

#include "chat/JsonText.hpp"

namespace palora::examples {

void DialogDirectory::remember(const Json& dialog) {
    const std::string id = JsonText::member(dialog, "id");
    // Entries without an ID are skipped. Remembering the same ID again overwrites its name, with
    // an empty name when the dictionary has none.
    if (!id.empty()) names_[id] = JsonText::member(dialog, "name");
}

std::string DialogDirectory::nameOf(const std::string& id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? "" : found->second;
}

std::optional<std::string> DialogDirectory::resolve(const std::string& idOrName) const {
    // An ID wins over a name, so a dialog whose name equals another dialog's ID can only be
    // reached by its own ID.
    if (knows(idOrName)) return idOrName;
    std::optional<std::string> match;
    for (const auto& [id, name] : names_) {
        if (name != idOrName) continue;
        // A second dialog with the same name makes the name ambiguous.
        if (match) return std::nullopt;
        match = id;
    }
    return match;
}

std::size_t DialogDirectory::countNamed(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& entry : names_) count += entry.second == name ? 1 : 0;
    return count;
}

}  // namespace palora::examples
