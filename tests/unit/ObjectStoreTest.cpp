#include <PaloraCore/KSSDKCore.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

class ObjectStoreFile : public testing::Test {
protected:
    std::filesystem::path directory = KSSDKCore::sharedInstance().configuration.dataDirectory / "store";
    std::filesystem::path file = directory / "PaloraCore.sqlite";

    static OptionalError attach(ObjectStore& store) {
        CompletionRecorder<OptionalError> setup;
        store.addStorage(setup.completion());
        EXPECT_TRUE(setup.wait());
        return std::get<0>(setup.result());
    }

    static std::vector<KSDialog> allDialogs(ObjectStore& store) {
        std::vector<KSDialog> dialogs;
        runInStore(store, [&](ObjectStoreTransaction& transaction) {
            auto records = transaction.fetchAll();
            for (auto& record : records.value()) dialogs.push_back(record.dialog);
        });
        return dialogs;
    }

    static bool write(ObjectStore& store, const std::vector<KSDialog>& dialogs) {
        CompletionRecorder<ObjectStoreTransaction::SaveResult> commit;
        store.beginTransaction([&dialogs, done = commit.completion()](ObjectStoreTransaction& transaction) {
            for (const auto& dialog : dialogs) {
                auto record = transaction.create();
                record.dialog = dialog;
                transaction.save(record);
            }
            transaction.commit(done);
        });
        EXPECT_TRUE(commit.wait());
        return static_cast<bool>(std::get<0>(commit.result()));
    }

    static KSDialog dialog(std::string id, Json members = Json::array()) {
        KSDialog d;
        d.dialogID = std::move(id);
        d.members = std::move(members);
        return d;
    }

    void setUserVersion(int version) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(version)).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
};

}  // namespace

TEST_F(ObjectStoreFile, WhatOneStoreWroteAFreshStoreOnTheSameFileReadsBack) {
    KSDialog full;
    full.dialogID = "d1";
    full.title = "Team";
    full.type = "g";
    full.customData = "{\"colour\":\"blue\"}";
    full.members = R"(["u1", "u2", "ü3"])"_json;
    full.muted = true;
    full.ownerID = "u1";
    KSDialog unmuted = dialog("d2", R"({"not": "an array"})"_json);
    unmuted.muted = false;
    KSDialog bare;  // nothing recorded at all
    {
        ObjectStore store(file);
        ASSERT_FALSE(attach(store));
        ASSERT_TRUE(write(store, {full, unmuted, bare}));
    }
    ObjectStore reopened(file);
    ASSERT_FALSE(attach(reopened));
    EXPECT_EQ(allDialogs(reopened), (std::vector<KSDialog>{full, unmuted, bare}));
    // The same rows one at a time, as a read of the whole store that does not hold it twice.
    std::vector<KSDialog> visited;
    runInStore(reopened, [&](ObjectStoreTransaction& transaction) {
        EXPECT_TRUE(transaction.forEachDialog([&](KSDialog&& d) { visited.push_back(std::move(d)); }));
    });
    EXPECT_EQ(visited, (std::vector<KSDialog>{full, unmuted, bare}));

    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ObjectStoreFile, AFileThatIsNotThisModelsStoreIsReplacedByAnEmptyOne) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"another model version",
         [&] {
             ObjectStore old(file);
             ASSERT_FALSE(attach(old));
             ASSERT_TRUE(write(old, {dialog("old", R"(["u1"])"_json)}));
             setUserVersion(99);
         }},
        {"not a database",
         [&] {
             std::filesystem::create_directories(directory);
             std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a');
         }},
        {"another application's database",
         [&] {
             std::filesystem::create_directories(directory);
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
             sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(directory);
        c.prepare();
        ObjectStore store(file);
        EXPECT_FALSE(attach(store));
        EXPECT_TRUE(allDialogs(store).empty());
        EXPECT_TRUE(write(store, {dialog("new")}));
        EXPECT_EQ(allDialogs(store).size(), 1u);
    }
}

TEST_F(ObjectStoreFile, TransactionsRunOnTheStoresThreadOneAtATimeInTheOrderBegun) {
    ObjectStore store(file);
    store.addStorage({});
    std::vector<int> order;  // touched only on the store's thread until the last task has run
    bool allOnStoreThread = true;
    // A long write first: the read begun right after it must see all of it.
    std::vector<KSDialog> many;
    for (int i = 0; i < 2000; ++i) many.push_back(dialog("d" + std::to_string(i)));
    store.beginTransaction([&](ObjectStoreTransaction& transaction) {
        for (const auto& d : many) {
            auto record = transaction.create();
            record.dialog = d;
            transaction.save(record);
        }
        transaction.commit({});
    });
    std::size_t seenByRead = 0;
    store.beginTransaction([&](ObjectStoreTransaction& transaction) { seenByRead = transaction.fetchAll()->size(); });
    for (int i = 0; i < 50; ++i)
        store.beginTransaction([&, i](ObjectStoreTransaction&) {
            allOnStoreThread = allOnStoreThread && store.isStoreThread() && !MainQueue::shared().isMainThread();
            order.push_back(i);
        });
    ASSERT_TRUE(runInStore(store));
    EXPECT_EQ(seenByRead, 2000u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnStoreThread);
}

TEST_F(ObjectStoreFile, OnlyACommittedTransactionWithoutFailuresChangesTheStore) {
    ObjectStore store(file);
    ASSERT_FALSE(attach(store));
    ASSERT_TRUE(write(store, {dialog("a"), dialog("b"), dialog("c")}));

    // Not committed: rolled back.
    runInStore(store, [](ObjectStoreTransaction& transaction) {
        transaction.deleteAll();
        auto record = transaction.create();
        record.dialog.dialogID = "uncommitted";
        transaction.save(record);
    });
    EXPECT_EQ(allDialogs(store).size(), 3u);

    // A record carried out of its transaction is refused, and the whole commit fails.
    std::optional<ObjectStoreRecord> escaped;
    runInStore(store, [&](ObjectStoreTransaction& transaction) { escaped = transaction.fetchOne("a"); });
    ASSERT_TRUE(escaped);
    CompletionRecorder<ObjectStoreTransaction::SaveResult> failed;
    store.beginTransaction([&, done = failed.completion()](ObjectStoreTransaction& transaction) {
        transaction.deleteRecord(*transaction.fetchOne("b"));
        transaction.deleteRecord(*escaped);
        transaction.commit(done);
    });
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(std::get<0>(failed.result()));
    EXPECT_EQ(allDialogs(store).size(), 3u);

    // Committed: delete one, then delete all; nothing to save still counts as saved.
    CompletionRecorder<ObjectStoreTransaction::SaveResult> deleted;
    store.beginTransaction([done = deleted.completion()](ObjectStoreTransaction& transaction) {
        transaction.deleteRecord(*transaction.fetchOne("b"));
        transaction.commit(done);
    });
    ASSERT_TRUE(deleted.wait());
    EXPECT_TRUE(std::get<0>(deleted.result()));
    std::vector<std::optional<std::string>> left;
    for (const auto& d : allDialogs(store)) left.push_back(d.dialogID);
    EXPECT_EQ(left, (std::vector<std::optional<std::string>>{"a", "c"}));
    CompletionRecorder<ObjectStoreTransaction::SaveResult> cleared;
    store.beginTransaction([done = cleared.completion()](ObjectStoreTransaction& transaction) {
        transaction.deleteAll();
        transaction.commit(done);
    });
    ASSERT_TRUE(cleared.wait());
    EXPECT_TRUE(std::get<0>(cleared.result()));
    EXPECT_TRUE(allDialogs(store).empty());
    EXPECT_TRUE(write(store, {}));
}

TEST_F(ObjectStoreFile, WithoutAnAttachedFileReadsGiveNoneAndCommitsFail) {
    ObjectStore store(file);
    std::optional<std::vector<ObjectStoreRecord>> all = std::vector<ObjectStoreRecord>{};
    bool visitedAny = false, readAll = true;
    runInStore(store, [&](ObjectStoreTransaction& transaction) {
        all = transaction.fetchAll();
        readAll = transaction.forEachDialog([&](KSDialog&&) { visitedAny = true; });
    });
    EXPECT_FALSE(all);
    EXPECT_FALSE(readAll);
    EXPECT_FALSE(visitedAny);
    EXPECT_FALSE(write(store, {dialog("x")}));
    EXPECT_FALSE(std::filesystem::exists(file));
}
