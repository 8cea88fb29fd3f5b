// The dialogs the chat client has heard of in this run, by ID: their names, for printing, and
// to let a person open a dialog by its name.
#pragma once

#include <PaloraCore/Json.hpp>

#include <map>
#include <optional>
#include <string>

namespace palora::examples {

class DialogDirectory {
public:
    /// Takes "id" and "name" of a dialog dictionary; anything else is ignored.
    void remember(const Json& dialog);
    bool knows(const std::string& id) const { return names_.count(id) > 0; }
    /// The dialog's name, or empty.
    std::string nameOf(const std::string& id) const;
    /// The ID of the dialog `idOrName` names: a known ID, else the one dialog of that name.
    /// None when it is neither, or when several dialogs have that name.
    std::optional<std::string> resolve(const std::string& idOrName) const;
    /// How many known dialogs have this name.
    std::size_t countNamed(const std::string& name) const;
    void clear() { names_.clear(); }

private:
    std::map<std::string, std::string> names_;
};

}  // namespace palora::examples
