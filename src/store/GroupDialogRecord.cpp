/*
 * Writes a dialog's values into its cached record, looked up by dialog ID and created when absent,
 * so that one ID keeps one record. The transaction form does the work and leaves committing to its
 * caller. The other form checks that the store exists, opens a transaction of its own, runs the
 * first form there, commits and reports.
 */
#include "store/GroupDialogRecord.hpp"

#include "platform/objectstore/ObjectStore.hpp"
#include "store/DialogTable.hpp"
#include "store/KSCoreDataManager.hpp"

namespace palora {

DialogRecord GroupDialogRecord::findOrCreateGroupDialog(ObjectStoreTransaction& transaction,
                                                        std::vector<std::string> members, std::string groupTitle,
                                                        std::string dialogID, const std::string& dialogType,
                                                        std::optional<std::string> customData,
                                                        std::optional<bool> muted) {
    DialogTable dialogs(transaction);
    auto found = dialogs.fetchOne(dialogID);
    // A found record keeps its row and is updated; otherwise a new row is inserted on save.
    DialogRecord record = found ? std::move(*found) : dialogs.create();
    auto& dialog = record.dialog;
    dialog.title = std::move(groupTitle);
    // Moved element by element: Json's constructor from a vector copies every text.
    Json memberList = Json::array();
    // Reserving first keeps the array from growing step by step as the members are pushed.
    memberList.get_ref<Json::array_t&>().reserve(members.size());
    for (auto& member : members) memberList.push_back(std::move(member));
    dialog.members = std::move(memberList);
    dialog.type = dialogType;
    dialog.dialogID = std::move(dialogID);
    dialog.customData = std::move(customData);
    dialog.muted = muted;
    dialogs.save(record);
    return record;
}

void GroupDialogRecord::findOrCreateGroupDialog(std::vector<std::string> members, std::string groupTitle,
                                                std::string dialogID, std::string dialogType, std::optional<bool> muted,
                                                ErrorCompletion completion) {
    auto store = KSCoreDataManager::sharedInstance().coreDataStack;
    if (!store) {
        // Nothing is run and no transaction is opened when initialize() has not yet made the
        // store.
        if (completion) completion(Error::errorWithPLError(PLError::sdkNotInitialized));
        return;
    }
    store->beginTransaction([members = std::move(members), groupTitle = std::move(groupTitle),
                             dialogID = std::move(dialogID), dialogType = std::move(dialogType), muted,
                             completion = std::move(completion)](ObjectStoreTransaction& transaction) {
        // The lambda is not mutable, so its captures are copied into the by-value parameters here.
        findOrCreateGroupDialog(transaction, members, groupTitle, dialogID, dialogType, std::nullopt, muted);
        transaction.commit([completion](ObjectStoreTransaction::SaveResult) {
            if (completion) completion(std::nullopt);
        });
    });
}

}  // namespace palora
