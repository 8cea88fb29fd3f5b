#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>

namespace palora {

/// The cached state of one dialog of the logged-in user, as the local store keeps it.
///
/// A plain value: the store hands out copies inside a transaction, and a change reaches the
/// store only when that transaction saves it. Every attribute is optional.
class KSDialog {
public:
    /// Name of the one kind of record in the local store.
    static constexpr const char* entityName = "KSDialog";

    /// Application-defined data attached to the dialog (JSON key "custom_data").
    std::optional<std::string> customData;
    /// The service's identifier of the dialog; the key every store lookup uses.
    std::optional<std::string> dialogID;
    /// User IDs of the members, in the order last written. Kept as any JSON value so that
    /// whatever was stored comes back; toJSON() uses it only when it is an array of texts.
    std::optional<Json> members;
    /// Whether the dialog is muted; absent when the state was never recorded.
    std::optional<bool> muted;
    /// Kept in the store; the library neither reads nor writes it.
    std::optional<std::string> ownerID;
    /// Display name (JSON key "name").
    std::optional<std::string> title;
    /// Type code; the library writes "g" (group) for every dialog it stores.
    std::optional<std::string> type;

    /// The dialog dictionary: "name", "custom_data", "type", "members", "id" and "customData"
    /// when their attribute is present ("members" only as an array of texts), and "muted"
    /// always (false unless recorded as true). ownerID is not written.
    Json toJSON() const&;
    /// The same, taking the values instead of copying them.
    Json toJSON() &&;

    friend bool operator==(const KSDialog&, const KSDialog&) = default;
};

}  // namespace palora
