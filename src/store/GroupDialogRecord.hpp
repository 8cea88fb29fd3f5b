#pragma once

#include <PaloraCore/Completions.hpp>

#include "platform/objectstore/ObjectStoreTransaction.hpp"
#include "store/DialogRecord.hpp"

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// The one way dialogs are written to the cache: find the record of a dialog ID, or create
/// it, and write the dialog's values into it. Going through here keeps one record per ID.
class GroupDialogRecord {
public:
    /// Inside `transaction`: the record of `dialogID` (created if there is none) with title,
    /// members, type and ID written and saved. customData and muted are written as given, so
    /// none clears a stored value. The caller commits.
    /// The members, title and ID are taken by value: a caller done with them moves them in.
    static DialogRecord findOrCreateGroupDialog(ObjectStoreTransaction& transaction, std::vector<std::string> members,
                                                std::string groupTitle, std::string dialogID,
                                                const std::string& dialogType, std::optional<std::string> customData,
                                                std::optional<bool> muted);

    /// The same, without custom data, in a transaction of its own that is committed at once.
    /// `completion` is called once on the main queue: with no error once committed, whether
    /// the save succeeded or not (the cache can always be fetched again); at once with
    /// sdkNotInitialized when the store is not open. Call on the main queue.
    static void findOrCreateGroupDialog(std::vector<std::string> members, std::string groupTitle, std::string dialogID,
                                        std::string dialogType, std::optional<bool> muted, ErrorCompletion completion);
};

}  // namespace palora
