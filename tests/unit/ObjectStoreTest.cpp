#include <PaloraCore/KSSDKCore.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "platform/objectstore/ObjectStoreDatabase.hpp"
#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

using namespace palora;
using namespace palora::test;

namespace {

// Texts are bound without a copy: a temporary would be gone before the statement runs.
template <class Text>
constexpr bool bindable = requires(ObjectStoreStatement& s, Text&& text) {
    // True only when bind accepts the given text type; the asserts below require lvalue texts to
    // bind and temporaries not to.
    s.bind(1, std::forward<Text>(text));
};
static_assert(bindable<const std::string&> && bindable<const std::optional<std::string>&>);
static_assert(!bindable<std::string> && !bindable<std::optional<std::string>>);

// A table of the tests' own, run through the store's pieces as a table of the library is.
const ObjectStoreQuery insertNote{"INSERT INTO note (text) VALUES (?1)"};
// Names its own primary key, so it can be made to clash with a row that exists.
const ObjectStoreQuery insertNoteAt{"INSERT INTO note (pk, text) VALUES (?1, ?2)"};
const ObjectStoreQuery allNotes{"SELECT pk, text FROM note ORDER BY pk"};
const ObjectStoreQuery deleteNote{"DELETE FROM note WHERE pk = ?1"};
// Not listed in noteSchema, so asking a transaction for it fails the transaction.
const ObjectStoreQuery notInTheSchema{"SELECT count(*) FROM note"};

ObjectStoreSchema noteSchema() {
    // The table's creation SQL and every query a transaction may prepare; a query not listed gets
    // no statement.
    return ObjectStoreSchema({"CREATE TABLE note (pk INTEGER PRIMARY KEY, text TEXT);"},
                             {&insertNote, &insertNoteAt, &allNotes, &deleteNote});
}

struct Note {
    ObjectStoreRow row;
    std::string text;
};

std::vector<Note> readNotes(ObjectStoreTransaction& transaction) {
    std::vector<Note> notes;
    // No statement is given after a failure or without an attached file, and the loop then returns
    // no notes.
    auto* statement = transaction.statement(allNotes);
    while (statement && transaction.nextRow(*statement))
        notes.push_back({transaction.storedRow(*statement->integer(0)), statement->text(1).value_or("")});
    return notes;
}

void addNote(ObjectStoreTransaction& transaction, const std::string& text) {
    if (auto* statement = transaction.statement(insertNote)) {
        statement->bind(1, text);
        // insert is expected to mark this new row as stored.
        ObjectStoreRow row = transaction.newRow();
        EXPECT_TRUE(transaction.insert(*statement, row));
        EXPECT_TRUE(row.stored());
    }
}

void deleteRow(ObjectStoreTransaction& transaction, const ObjectStoreRow& row) {
    // For a row read in another transaction, the tests below expect this step to leave the
    // transaction failed.
    if (!transaction.owns(row)) return;
    if (auto* statement = transaction.statement(deleteNote)) {
        statement->bind(1, row.id());
        transaction.run(*statement);
    }
}

class ObjectStoreFile : public testing::Test {
protected:
    // Both paths hang off the configured data directory; the store or execute creates the
    // directory.
    std::filesystem::path directory = KSSDKCore::sharedInstance().configuration.dataDirectory / "store";
    std::filesystem::path file = directory / "PaloraCore.sqlite";

    static OptionalError attach(ObjectStore& store) {
        CompletionRecorder<OptionalError> setup;
        store.addStorage(setup.completion());
        EXPECT_TRUE(setup.wait());
        // No error means the file is attached and usable.
        return std::get<0>(setup.result());
    }

    static std::vector<std::string> notesIn(ObjectStore& store) {
        std::vector<std::string> texts;
        runInStore(store, [&](ObjectStoreTransaction& transaction) {
            for (auto& note : readNotes(transaction)) texts.push_back(note.text);
        });
        return texts;
    }

    /// Runs `task` in a transaction asked to commit (first, so that a task that throws is
    /// answered too); the commit's result.
    static ObjectStoreTransaction::SaveResult commit(ObjectStore& store,
                                                     std::function<void(ObjectStoreTransaction&)> task) {
        CompletionRecorder<ObjectStoreTransaction::SaveResult> committed;
        store.beginTransaction([&task, done = committed.completion()](ObjectStoreTransaction& transaction) {
            transaction.commit(done);
            task(transaction);
        });
        EXPECT_TRUE(committed.wait());
        return std::get<0>(committed.result());
    }

    static bool write(ObjectStore& store, const std::vector<std::string>& texts) {
        // SaveResult converts to true only for a save that succeeded.
        return static_cast<bool>(commit(store, [&](ObjectStoreTransaction& transaction) {
            for (const auto& text : texts) addNote(transaction, text);
        }));
    }

    std::int64_t pragma(const char* name) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &statement, nullptr);
        std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }

    void execute(const std::string& sql) {
        // Made first so that sqlite3_open can create the file when no store has.
        std::filesystem::create_directories(directory);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
};

}  // namespace

TEST_F(ObjectStoreFile, WhatOneStoreWroteAFreshStoreOnTheSameFileReadsBack) {
    {
        ObjectStore store(file, noteSchema());
        // attach reports an error only when setup failed, so false here means the file is ready.
        ASSERT_FALSE(attach(store));
        // The empty text and a non-ASCII one are stored and read back unchanged.
        ASSERT_TRUE(write(store, {"first", "", "dritte ü"}));
    }
    // The first store was destroyed at the end of its block, so this one opens the file afresh.
    ObjectStore reopened(file, noteSchema());
    ASSERT_FALSE(attach(reopened));
    EXPECT_EQ(notesIn(reopened), (std::vector<std::string>{"first", "", "dritte ü"}));

    // The file carries the library's application ID and model version 1, the marks that make it
    // this schema's store.
    EXPECT_EQ(pragma("application_id"), ObjectStoreDatabase::applicationID);
    EXPECT_EQ(pragma("user_version"), 1);
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    // Owner-only access: 0700 on the directory, 0600 on the file.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ObjectStoreFile, AFileThatIsNotThisSchemasStoreIsReplacedByAnEmptyOne) {
    // SQL that gives a plain database the application ID the store looks for.
    const std::string marks = "PRAGMA application_id = " + std::to_string(ObjectStoreDatabase::applicationID) + ";";
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case leaves a file the store cannot use for noteSchema: a higher user_version, no
    // database at all, a database without the application ID, the right marks with a missing
    // table, or the right marks with version 0.
    const std::vector<Case> cases = {
        {"a newer model version",
         [&] {
             {
                 ObjectStore newer(file, noteSchema());
                 ASSERT_FALSE(attach(newer));
                 ASSERT_TRUE(write(newer, {"old"}));
             }
             // Raises the version past the one noteSchema's store writes.
             execute("PRAGMA user_version = 2");
         }},
        {"not a database",
         [&] {
             std::filesystem::create_directories(directory);
             // A page of bytes that is not a database file.
             std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a');
         }},
        {"another application's database",
         [&] { execute("CREATE TABLE note (text TEXT); INSERT INTO note VALUES ('x');"); }},
        {"ours by its marks, without the tables the queries need",
         [&] { execute(marks + "PRAGMA user_version = 1; CREATE TABLE other (x); INSERT INTO other VALUES (1);"); }},
        {"ours by its marks, of version 0",
         [&] { execute(marks + "CREATE TABLE note (pk INTEGER PRIMARY KEY, text TEXT);"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory.
        std::filesystem::remove_all(directory);
        c.prepare();
        ObjectStore store(file, noteSchema());
        // Replacing the file counts as a successful attach, with no error reported.
        EXPECT_FALSE(attach(store));
        EXPECT_TRUE(notesIn(store).empty());
        EXPECT_TRUE(write(store, {"new"}));
        EXPECT_EQ(notesIn(store).size(), 1u);
    }
}

TEST_F(ObjectStoreFile, TransactionsRunOnTheStoresThreadOneAtATimeInTheOrderBegun) {
    ObjectStore store(file, noteSchema());
    // Attached with an empty completion; the transactions below queue behind it.
    store.addStorage({});
    std::vector<int> order;  // touched only on the store's thread until the last task has run
    bool allOnStoreThread = true;
    // A long write first: the read begun right after it must see all of it.
    store.beginTransaction([&](ObjectStoreTransaction& transaction) {
        for (int i = 0; i < 2000; ++i) addNote(transaction, "n" + std::to_string(i));
        transaction.commit({});
    });
    std::size_t seenByRead = 0;
    store.beginTransaction([&](ObjectStoreTransaction& transaction) { seenByRead = readNotes(transaction).size(); });
    for (int i = 0; i < 50; ++i)
        store.beginTransaction([&, i](ObjectStoreTransaction&) {
            allOnStoreThread = allOnStoreThread && store.isStoreThread() && !MainQueue::shared().isMainThread();
            order.push_back(i);
        });
    // Waits until the tasks begun before it have run; only then are order and seenByRead read on
    // this thread.
    ASSERT_TRUE(runInStore(store));
    // The read was begun right after the write committed, so it sees all 2000 notes.
    EXPECT_EQ(seenByRead, 2000u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnStoreThread);
}

TEST_F(ObjectStoreFile, OnlyACommittedTransactionWithoutFailuresChangesTheStore) {
    ObjectStore store(file, noteSchema());
    ASSERT_FALSE(attach(store));
    ASSERT_TRUE(write(store, {"a", "b", "c"}));

    // Not committed: rolled back.
    runInStore(store, [](ObjectStoreTransaction& transaction) {
        // The first note is deleted and one added, but the transaction is never asked to commit.
        deleteRow(transaction, readNotes(transaction).front().row);
        addNote(transaction, "uncommitted");
    });
    EXPECT_EQ(notesIn(store), (std::vector<std::string>{"a", "b", "c"}));

    // A failed step fails the commit, and the steps before it are not kept either.
    std::optional<ObjectStoreRow> escaped;
    // A row read here and kept after its transaction has ended.
    runInStore(store, [&](ObjectStoreTransaction& transaction) { escaped = readNotes(transaction).front().row; });
    struct Case {
        const char* name;
        std::function<void(ObjectStoreTransaction&)> failingStep;
    };
    // Each case fails the transaction another way: a row from elsewhere, a statement SQLite
    // rejects, a query missing from the schema, an explicit fail, or an exception from the task.
    const std::vector<Case> cases = {
        {"a row carried out of its transaction", [&](ObjectStoreTransaction& t) { deleteRow(t, *escaped); }},
        {"a statement SQLite refuses",
         [](ObjectStoreTransaction& t) {
             auto* statement = t.statement(insertNoteAt);
             const std::string text = "same key";
             // Reuses the primary key of a row that exists, so SQLite refuses the insert.
             statement->bind(1, readNotes(t).front().row.id());
             statement->bind(2, text);
             EXPECT_FALSE(t.run(*statement));
         }},
        {"a query outside the schema", [](ObjectStoreTransaction& t) { EXPECT_FALSE(t.statement(notInTheSchema)); }},
        {"a failure of the table code's own", [](ObjectStoreTransaction& t) { t.fail(Error("Test", 1, {})); }},
        {"a task that throws", [](ObjectStoreTransaction&) { throw std::runtime_error("task failed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = commit(store, [&](ObjectStoreTransaction& transaction) {
            // Changes made before the failing step, which must be discarded along with it.
            deleteRow(transaction, readNotes(transaction).back().row);
            addNote(transaction, "lost");
            c.failingStep(transaction);
            EXPECT_TRUE(transaction.failed());
            EXPECT_FALSE(transaction.statement(allNotes));  // nothing runs after a failure
        });
        EXPECT_FALSE(result);
        // A failed commit carries its error.
        EXPECT_TRUE(result.error);
        EXPECT_EQ(notesIn(store), (std::vector<std::string>{"a", "b", "c"}));
    }

    // Committed: delete one; nothing to save still counts as saved.
    EXPECT_TRUE(commit(store, [](ObjectStoreTransaction& t) { deleteRow(t, readNotes(t)[1].row); }));
    // Index 1 was b, so a and c remain.
    EXPECT_EQ(notesIn(store), (std::vector<std::string>{"a", "c"}));
    // An empty write commits nothing and still reports success.
    EXPECT_TRUE(write(store, {}));
}

TEST_F(ObjectStoreFile, WithoutAnAttachedFileNothingRunsAndCommitsFail) {
    ObjectStore store(file, noteSchema());
    bool statementGiven = true;
    runInStore(store, [&](ObjectStoreTransaction& transaction) {
        // Without addStorage the store has no file, so no statement is given.
        statementGiven = transaction.statement(allNotes) != nullptr;
    });
    EXPECT_FALSE(statementGiven);
    EXPECT_FALSE(write(store, {"x"}));
    // A store never attached does not create the file.
    EXPECT_FALSE(std::filesystem::exists(file));
}
