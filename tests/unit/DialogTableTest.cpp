/*
 * Writes dialogs to the SQLite-backed object store through DialogTable and reads them back,
 * sometimes from a freshly opened store on the same file. The fixture attaches a store in SetUp.
 * commit() runs one task in one transaction and waits for the save result, write() inserts dialogs
 * in a single commit, and allDialogs() reads every row. The tests also cover updating, deleting,
 * and refusing a record fetched in another transaction.
 */
#include <PaloraCore/KSSDKCore.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "store/DialogTable.hpp"
#include "store/StoreSchema.hpp"
#include "unit/CompletionRecorder.hpp"
#include "unit/KSDialogPrinter.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

class DialogTableFile : public testing::Test {
protected:
    void SetUp() override { open(); }

    /// A fresh store on the file, attached.
    void open() {
        // Resetting first destroys the old store before the new one is built on the same file.
        // Plain assignment would construct the new store while the old one still held the file.
        store.reset();
        store = std::make_unique<ObjectStore>(file, StoreSchema::current());
        CompletionRecorder<OptionalError> setup;
        store->addStorage(setup.completion());
        ASSERT_TRUE(setup.wait());
        // The completion's first argument is an optional error, so an empty value means the
        // storage attached.
        ASSERT_FALSE(std::get<0>(setup.result()));
    }

    std::filesystem::path file = KSSDKCore::sharedInstance().configuration.dataDirectory / "PaloraCore.sqlite";
    std::unique_ptr<ObjectStore> store;

    std::vector<KSDialog> allDialogs() {
        std::vector<KSDialog> dialogs;
        runInStore(*store, [&](ObjectStoreTransaction& transaction) {
            auto records = DialogTable(transaction).fetchAll();
            for (auto& record : records.value()) dialogs.push_back(record.dialog);
        });
        return dialogs;
    }

    // Task and commit run inside the store's transaction callback, and the method blocks until the
    // commit's completion fires. The returned bool is the first element of the save result
    // converted to bool, which the tests expect to be true for a committed transaction.
    bool commit(std::function<void(DialogTable&)> task) {
        CompletionRecorder<ObjectStoreTransaction::SaveResult> committed;
        store->beginTransaction([&task, done = committed.completion()](ObjectStoreTransaction& transaction) {
            DialogTable dialogs(transaction);
            task(dialogs);
            transaction.commit(done);
        });
        EXPECT_TRUE(committed.wait());
        return static_cast<bool>(std::get<0>(committed.result()));
    }

    // Every dialog is created and saved in one transaction, so the whole batch commits or fails
    // together.
    bool write(const std::vector<KSDialog>& dialogs) {
        return commit([&](DialogTable& table) {
            for (const auto& dialog : dialogs) {
                auto record = table.create();
                record.dialog = dialog;
                table.save(record);
            }
        });
    }

    static KSDialog dialog(std::string id, Json members = Json::array()) {
        KSDialog d;
        d.dialogID = std::move(id);
        d.members = std::move(members);
        return d;
    }

    // IDs stay optional because a dialog may carry none, as the bare dialog in the first test
    // does.
    static std::vector<std::optional<std::string>> ids(const std::vector<KSDialog>& dialogs) {
        std::vector<std::optional<std::string>> result;
        for (const auto& d : dialogs) result.push_back(d.dialogID);
        return result;
    }
};

}  // namespace

TEST_F(DialogTableFile, EveryAttributeReadsBackAsWrittenAlsoFromAFreshStoreOnTheFile) {
    KSDialog full;
    full.dialogID = "d1";
    full.title = "Team";
    full.type = "g";
    full.customData = "{\"colour\":\"blue\"}";
    // Members hold a non-ASCII text and d2 holds a JSON object rather than an array, so members
    // must be stored as arbitrary JSON.
    full.members = R"(["u1", "u2", "ü3"])"_json;
    full.muted = true;
    full.ownerID = "u1";
    KSDialog unmuted = dialog("d2", R"({"not": "an array"})"_json);
    unmuted.muted = false;
    KSDialog bare;  // nothing recorded at all
    ASSERT_TRUE(write({full, unmuted, bare}));
    // Reopening forces the comparison to read from the file rather than from the store that wrote
    // it.
    open();
    EXPECT_EQ(allDialogs(), (std::vector<KSDialog>{full, unmuted, bare}));
    // The same rows one at a time, as a read of the whole store that does not hold it twice.
    std::vector<KSDialog> visited;
    runInStore(*store, [&](ObjectStoreTransaction& transaction) {
        // forEach hands each dialog over by move and reports success. Rows arrive in the same
        // order as fetchAll returns them.
        EXPECT_TRUE(DialogTable(transaction).forEach([&](KSDialog&& d) { visited.push_back(std::move(d)); }));
    });
    EXPECT_EQ(visited, (std::vector<KSDialog>{full, unmuted, bare}));
}

TEST_F(DialogTableFile, ARecordIsChangedOrDeletedOnlyThroughTheTransactionThatFetchedIt) {
    ASSERT_TRUE(write({dialog("a"), dialog("b"), dialog("c")}));

    // Saved again: the same row, changed.
    ASSERT_TRUE(commit([](DialogTable& table) {
        auto record = table.fetchOne("b");
        ASSERT_TRUE(record);
        record->dialog.title = "Bee";
        table.save(*record);
    }));
    auto dialogs = allDialogs();
    // Saving the fetched record changed row b in place, with no new row and no change of order.
    EXPECT_EQ(ids(dialogs), (std::vector<std::optional<std::string>>{"a", "b", "c"}));
    EXPECT_EQ(dialogs[1].title, "Bee");

    // Carried out of its transaction: refused, and nothing of the next transaction is kept.
    std::optional<DialogRecord> escaped;
    // The record outlives the transaction that fetched it. Saving it in a later transaction must
    // make that commit fail.
    runInStore(*store, [&](ObjectStoreTransaction& transaction) { escaped = DialogTable(transaction).fetchOne("a"); });
    ASSERT_TRUE(escaped);
    EXPECT_FALSE(commit([&](DialogTable& table) {
        table.deleteRecord(*table.fetchOne("c"));
        escaped->dialog.title = "changed";
        table.save(*escaped);
    }));
    // The failed commit also discards its deletion of "c", so the table still equals the snapshot
    // taken before it.
    EXPECT_EQ(allDialogs(), dialogs);

    EXPECT_TRUE(commit([](DialogTable& table) { table.deleteRecord(*table.fetchOne("b")); }));
    EXPECT_EQ(ids(allDialogs()), (std::vector<std::optional<std::string>>{"a", "c"}));
    EXPECT_TRUE(commit([](DialogTable& table) { table.deleteAll(); }));
    EXPECT_TRUE(allDialogs().empty());
}
