/*
 * Checks GroupDialogRecord::findOrCreateGroupDialog against the object store. The transaction form
 * reuses the row of an existing dialog ID and overwrites its attributes. The completion form fails
 * at once without an initialized KSCoreDataManager and completes exactly once after the store is
 * attached. storedDialogs reads the rows back as toJSON() output for comparison.
 */
#include <PaloraCore/KSSDKCore.hpp>

#include "store/DialogTable.hpp"
#include "store/GroupDialogRecord.hpp"
#include "store/KSCoreDataManager.hpp"
#include "store/StoreSchema.hpp"
#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

std::vector<Json> storedDialogs(ObjectStore& store) {
    std::vector<Json> dialogs;
    runInStore(store, [&](ObjectStoreTransaction& transaction) {
        auto records = DialogTable(transaction).fetchAll();
        for (const auto& record : records.value()) dialogs.push_back(record.dialog.toJSON());
    });
    return dialogs;
}

}  // namespace

TEST(GroupDialogRecord, FindOrCreateReusesTheRecordOfAnIDAndClearsWhatIsNotGiven) {
    ObjectStore store(KSSDKCore::sharedInstance().configuration.dataDirectory / "PaloraCore.sqlite",
                      StoreSchema::current());
    store.addStorage({});
    runInStore(store, [](ObjectStoreTransaction& transaction) {
        GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u1", "u2"}, "First", "d1", "g", "cd", true);
        // Within the same transaction the record just written is found again.
        GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u2"}, "Second", "d1", "g", "cd2", false);
        transaction.commit({});
    });
    // Only the last call's values remain, and the custom data appears under both "custom_data" and
    // "customData".
    EXPECT_EQ(storedDialogs(store), (std::vector<Json>{R"({"id": "d1", "name": "Second", "type": "g", "members": ["u2"],
        "custom_data": "cd2", "customData": "cd2", "muted": false})"_json}));

    runInStore(store, [](ObjectStoreTransaction& transaction) {
        // Custom data and muted are passed as absent. The custom data keys then vanish and muted
        // reads false.
        GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u3", "u1"}, "Third", "d1", "g", std::nullopt,
                                                   std::nullopt);
        transaction.commit({});
    });
    EXPECT_EQ(storedDialogs(store), (std::vector<Json>{R"({"id": "d1", "name": "Third", "type": "g",
        "members": ["u3", "u1"], "muted": false})"_json}));
}

TEST(GroupDialogRecord, TheCompletionFormCompletesOnceWithOrWithoutAnOpenStore) {
    CompletionRecorder<OptionalError> refused;
    // No store is open yet, so the completion runs before the call returns.
    GroupDialogRecord::findOrCreateGroupDialog({"u1"}, "T", "d1", "g", true, refused.completion());
    ASSERT_EQ(refused.count(), 1u);  // at once: nothing to wait for
    EXPECT_EQ(std::get<0>(refused.result()), Error::errorWithPLError(PLError::sdkNotInitialized));

    auto& manager = KSCoreDataManager::sharedInstance();
    manager.initialize({});
    CompletionRecorder<OptionalError> stored;
    // Once the manager is initialized, the call goes through the store and completes later, which
    // is why the test waits.
    GroupDialogRecord::findOrCreateGroupDialog({"u1"}, "T", "d1", "g", true, stored.completion());
    ASSERT_TRUE(stored.wait());
    EXPECT_FALSE(std::get<0>(stored.result()));
    EXPECT_EQ(storedDialogs(*manager.coreDataStack),
              (std::vector<Json>{R"({"id": "d1", "name": "T", "type": "g", "members": ["u1"], "muted": true})"_json}));
    EXPECT_EQ(stored.count(), 1u);
}
