/*
 * Tests how the object store opens a file written by an earlier model version and brings it
 * forward. The fixture writes a version-1 file directly through SQLite, with that release's SQL,
 * and its helpers read rows or raw bytes straight from a file, attach a store and collect the
 * store's dialogs. The tests compare a migrated file's schema with a fresh one, run a second
 * schema version that adds a queued table, check that a failed step leaves the file byte for byte
 * as it was, and check that a file found corrupt during migration is replaced by an empty store.
 */
#include <PaloraCore/KSSDKCore.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "store/DialogTable.hpp"
#include "store/StoreSchema.hpp"
#include "unit/CompletionRecorder.hpp"
#include "unit/KSDialogPrinter.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

// A second table as a later model version adds one: messages waiting to be sent.
const std::string queuedStep = "CREATE TABLE queued (pk INTEGER PRIMARY KEY, body TEXT NOT NULL);";
// Registered with the schema by version2 so the store knows them as its statements; ?1 takes the
// message body.
const ObjectStoreQuery insertQueued{"INSERT INTO queued (body) VALUES (?1)"};
const ObjectStoreQuery allQueued{"SELECT body FROM queued ORDER BY pk"};

// Builds a two-step schema, the dialog table's step then the given one, together with the dialog
// queries plus the two queued ones; tests pass broken steps to make the migration from version 1
// to 2 fail.
ObjectStoreSchema version2(const std::string& step = queuedStep) {
    auto queries = DialogTable::queries();
    queries.push_back(&insertQueued);
    queries.push_back(&allQueued);
    return ObjectStoreSchema({DialogTable::createStep(), step}, queries);
}

class StoreFile : public testing::Test {
protected:
    // The file sits in the shared configuration's data directory, the one the library uses.
    std::filesystem::path directory = KSSDKCore::sharedInstance().configuration.dataDirectory;
    std::filesystem::path file = directory / "PaloraCore.sqlite";

    /// The file as the release of model version 1 leaves it: its statements as that release
    /// ran them, then two dialogs, one with values of other types than the library writes.
    void writeVersion1File() {
        // The directory may not exist yet, and SQLite does not create parent directories.
        std::filesystem::create_directories(directory);
        // The journal mode is switched to WAL after the COMMIT because SQLite cannot change into
        // WAL mode inside a transaction. The second row stores its title as a blob, has no custom
        // data, holds members that are not JSON and a muted value of 2.
        execute(file,
                "BEGIN;"
                "CREATE TABLE KSDialog (pk INTEGER PRIMARY KEY, dialogID TEXT, title TEXT, type TEXT, customData TEXT,"
                " members TEXT, muted INTEGER, ownerID TEXT);"
                "CREATE INDEX KSDialog_dialogID ON KSDialog (dialogID);"
                "PRAGMA application_id = 1347179075;"
                "PRAGMA user_version = 1;"
                "COMMIT;"
                "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                "INSERT INTO KSDialog (dialogID, title, type, customData, members, muted, ownerID) VALUES"
                " ('d1', 'Team', 'g', 'cd', '[\"u1\",\"u2\"]', 1, NULL),"
                " ('d2', x'5465616d', 'g', NULL, 'not json', 2, 'u9');");
    }

    // The odd row reads back with title, members and muted left at their defaults, so reading
    // tolerates values of unexpected types; the members are compared as JSON, so spacing in the
    // stored text does not matter.
    static std::vector<KSDialog> version1Dialogs() {
        KSDialog team;
        team.dialogID = "d1";
        team.title = "Team";
        team.type = "g";
        team.customData = "cd";
        team.members = R"(["u1", "u2"])"_json;
        team.muted = true;
        KSDialog odd;  // a title stored as bytes, members that are not JSON, muted neither 0 nor 1
        odd.dialogID = "d2";
        odd.type = "g";
        odd.ownerID = "u9";
        return {team, odd};
    }

    static void execute(const std::filesystem::path& path, const std::string& sql) {
        sqlite3* db = nullptr;
        // An ASSERT failure here returns only from this helper, not from the calling test.
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    /// Rows of a query's text columns, as one text each.
    static std::vector<std::string> rows(const std::filesystem::path& path, const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        std::vector<std::string> result;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row += std::string(text ? text : "NULL") + "|";
            }
            result.push_back(row);
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return result;
    }

    static std::string bytes(const std::filesystem::path& path) {
        // The whole file is read as raw bytes so a test can tell whether anything in it changed.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Waits for addStorage to complete and returns its error, which is empty on success; the
    // expectation checks that the completion was delivered.
    static OptionalError attach(ObjectStore& store) {
        CompletionRecorder<OptionalError> setup;
        store.addStorage(setup.completion());
        EXPECT_TRUE(setup.wait());
        return std::get<0>(setup.result());
    }

    static std::vector<KSDialog> dialogsIn(ObjectStore& store) {
        std::vector<KSDialog> dialogs;
        // Collects every dialog row inside one store transaction, in the order the table yields
        // them.
        runInStore(store, [&](ObjectStoreTransaction& transaction) {
            DialogTable(transaction).forEach([&](KSDialog&& dialog) { dialogs.push_back(std::move(dialog)); });
        });
        return dialogs;
    }
};

}  // namespace

TEST_F(StoreFile, TheVersion1FileOfTheLastReleaseOpensWithItsDialogsAndGainsTheOutboxAsAFreshFileHasIt) {
    writeVersion1File();
    {
        // Each store is closed at the end of its block before SQLite reads the file directly.
        ObjectStore store(file, StoreSchema::current());
        ASSERT_FALSE(attach(store));
        EXPECT_EQ(dialogsIn(store), version1Dialogs());
    }
    const auto fresh = directory / "fresh.sqlite";
    {
        ObjectStore store(fresh, StoreSchema::current());
        ASSERT_FALSE(attach(store));
    }
    const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
    // The migrated file must hold exactly the same schema entries and SQL text as a file created
    // new.
    EXPECT_EQ(rows(fresh, schema), rows(file, schema));
    // The dialog table and its index; the outbox, its index and its client IDs' unique index.
    EXPECT_EQ(rows(fresh, schema).size(), 5u);
    // The migration adds the Outbox table, and it starts empty.
    EXPECT_EQ(rows(file, "SELECT count(*) FROM Outbox"), std::vector<std::string>{"0|"});
    for (const char* mark : {"PRAGMA application_id", "PRAGMA user_version"})
        EXPECT_EQ(rows(fresh, mark), rows(file, mark)) << mark;
}

TEST_F(StoreFile, AVersion1FileIsBroughtToVersion2WithItsDialogs) {
    writeVersion1File();
    // The first pass migrates the file and the second opens a file already at version 2; each pass
    // inserts one body, so two rows are expected afterwards.
    for (int opening = 0; opening < 2; ++opening) {  // brought forward, then opened as it is
        SCOPED_TRACE(opening);
        ObjectStore store(file, version2());
        ASSERT_FALSE(attach(store));
        EXPECT_EQ(dialogsIn(store), version1Dialogs());
        CompletionRecorder<ObjectStoreTransaction::SaveResult> queued;
        // The body carries the pass number so the two rows can be told apart in the order they
        // were inserted.
        store.beginTransaction([done = queued.completion(), opening](ObjectStoreTransaction& transaction) {
            const std::string body = "message " + std::to_string(opening);
            auto* statement = transaction.statement(insertQueued);
            ASSERT_TRUE(statement);
            statement->bind(1, body);
            transaction.run(*statement);
            transaction.commit(done);
        });
        ASSERT_TRUE(queued.wait());
        // The first element of the save result reports whether the commit succeeded.
        EXPECT_TRUE(std::get<0>(queued.result()));
    }
    EXPECT_EQ(rows(file, "SELECT body FROM queued"), (std::vector<std::string>{"message 0|", "message 1|"}));
    EXPECT_EQ(rows(file, "PRAGMA user_version"), std::vector<std::string>{"2|"});
}

TEST_F(StoreFile, AFailedStepLeavesTheFileAsItWasAndSetupReportsTheError) {
    struct Case {
        const char* name;
        std::string step;
    };
    // The cases are a syntax error, a step that fails after part of it has run, a step that drops
    // the dialog table so the dialog statements no longer prepare, and a queued table without the
    // body column that insertQueued needs.
    const std::vector<Case> cases = {
        {"a step SQLite refuses", "CREATE TABLE queued (pk INTEGER PRIMARY KEY,,);"},
        {"a step that fails half-way", queuedStep + "INSERT INTO missing VALUES (1);"},
        {"a step after which the dialog statements no longer fit", queuedStep + "DROP TABLE KSDialog;"},
        {"a table the new version's statements do not fit", "CREATE TABLE queued (pk INTEGER PRIMARY KEY);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly written file, with no side files left over from the
        // previous case.
        std::filesystem::remove_all(directory);
        writeVersion1File();
        const std::string before = bytes(file);
        {
            ObjectStore store(file, version2(c.step));
            auto error = attach(store);
            ASSERT_TRUE(error);
            // The error text names the two versions between which the step failed.
            EXPECT_NE(error->localizedDescription().find("from version 1 to 2"), std::string::npos)
                << error->localizedDescription();
        }
        // The bytes must be unchanged, so even the part of a step that had already run is undone.
        EXPECT_EQ(bytes(file), before);
        // The untouched file still opens under the current schema with both dialogs intact.
        ObjectStore store(file, StoreSchema::current());
        ASSERT_FALSE(attach(store));
        EXPECT_EQ(dialogsIn(store), version1Dialogs());
    }
}

TEST_F(StoreFile, AFileFoundUnreadableWhileBroughtForwardIsReplacedByAnEmptyStore) {
    writeVersion1File();
    {
        // The dialog table's first page (page 2) overwritten; the schema on page 1 still reads.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        // Writes 4096 bytes of 0xff starting at byte offset 4096.
        out.seekp(4096);
        out << std::string(4096, '\xff');
    }
    // The added step reads every dialog row and so meets the damaged page; the store then replaces
    // the file with an empty one at version 2, and setup reports no error.
    ObjectStore store(file, version2("CREATE TABLE copied AS SELECT * FROM KSDialog;" + queuedStep));
    ASSERT_FALSE(attach(store));
    EXPECT_TRUE(dialogsIn(store).empty());
    EXPECT_EQ(rows(file, "PRAGMA user_version"), std::vector<std::string>{"2|"});
}
