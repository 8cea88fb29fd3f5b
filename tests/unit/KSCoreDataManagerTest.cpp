/*
 * Tests KSCoreDataManager::initialize, directly and through KSSDKCore::initialize. It checks that
 * the store object exists at once and that success is reported once. It also checks that an
 * unusable store file is replaced while setup still succeeds, and that a data directory that
 * cannot be created fails with code 1000 after one log record. Finally, it checks that the data
 * directory set before initialize decides where the store file, user defaults and device ID live.
 * logInLocally writes the current user ID into the standard defaults, as a logged-in session
 * would.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "diagnostics/KSLoggingManager.hpp"
#include "platform/objectstore/ObjectStore.hpp"
#include "store/DialogTable.hpp"
#include "store/KSCoreDataManager.hpp"
#include "store/KSDialogsManager.hpp"
#include "store/StoreSchema.hpp"
#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

using InitRecorder = CompletionRecorder<bool, OptionalError>;

std::filesystem::path dataDirectory() { return KSSDKCore::sharedInstance().configuration.dataDirectory; }
std::filesystem::path storeFile() { return dataDirectory() / "PaloraCore.sqlite"; }

void logInLocally(const std::string& userID) {
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, userID);
    // Synchronizing puts the user ID on disk, not just in memory.
    UserDefaults::standard().synchronize();
}

}  // namespace

TEST(KSCoreDataManager, FacadeInitializeOpensTheStoreAndReportsSuccessOnTheMainQueue) {
    auto& manager = KSCoreDataManager::sharedInstance();
    EXPECT_FALSE(manager.coreDataStack);
    InitRecorder initialized;
    KSSDKCore::sharedInstance().initialize("key", "secret", std::nullopt, initialized.completion());
    // The store object is created synchronously, before its file is attached.
    ASSERT_TRUE(manager.coreDataStack);  // present before the file is attached
    EXPECT_EQ(manager.coreDataStack->file(), storeFile());
    ASSERT_TRUE(initialized.wait());
    EXPECT_EQ(initialized.result(), InitRecorder::Arguments(true, std::nullopt));
    EXPECT_TRUE(std::filesystem::exists(storeFile()));
    // After a pass through the store, the completion has still run only once.
    runInStore(*manager.coreDataStack);
    EXPECT_EQ(initialized.count(), 1u);
    // A successful setup writes no log records.
    EXPECT_TRUE(KSLoggingManager::sharedInstance().logItems().empty());
}

TEST(KSCoreDataManager, AStoreFileThatCannotBeUsedIsReplacedAndSetupStillSucceeds) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"another model version",
         [] {
             // A cached dialog of the current user, in a file of another version.
             {
                 // The inner block destroys this store before the file is changed with raw SQLite
                 // below.
                 ObjectStore old(storeFile(), StoreSchema::current());
                 old.addStorage({});
                 runInStore(old, [](ObjectStoreTransaction& transaction) {
                     DialogTable dialogs(transaction);
                     auto record = dialogs.create();
                     record.dialog.dialogID = "d1";
                     record.dialog.members = R"(["u1"])"_json;
                     dialogs.save(record);
                     transaction.commit({});
                 });
             }
             sqlite3* db = nullptr;
             sqlite3_open(storeFile().c_str(), &db);
             // Writing user_version marks the file as belonging to another model version, so the
             // manager cannot use it as is.
             sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"garbage", [] { std::ofstream(storeFile(), std::ios::binary) << "this is not a database, just text"; }},
    };
    logInLocally("u1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data directory, so one case's file cannot affect the
        // next.
        std::filesystem::remove_all(dataDirectory());
        std::filesystem::create_directories(dataDirectory());
        c.prepare();
        InitRecorder initialized;
        KSCoreDataManager::sharedInstance().initialize(initialized.completion());
        ASSERT_TRUE(initialized.wait());
        EXPECT_EQ(initialized.result(), InitRecorder::Arguments(true, std::nullopt));
        RestRecorder local;
        KSDialogsManager::sharedInstance().fetchLocalDialogs(local.completion());
        ASSERT_TRUE(local.wait());
        // The local list is an empty array, so the replaced file's cached dialog "d1" is gone even
        // though its user is logged in.
        EXPECT_EQ(local.result(), RestRecorder::Arguments(Json::array(), std::nullopt));
    }
}

TEST(KSCoreDataManager, AnUnusableDataDirectoryFailsWithCode1000AndOneRemoteLogRecord) {
    // A regular file where a directory must be: fails for any user, root included.
    auto blocker = dataDirectory().parent_path() / "not-a-directory";
    std::ofstream(blocker) << "x";
    KSSDKCore::sharedInstance().configuration.dataDirectory = blocker / "data";

    InitRecorder initialized;
    auto& log = KSLoggingManager::sharedInstance();
    std::size_t recordsSeenByTheCompletion = 0;
    auto& manager = KSCoreDataManager::sharedInstance();
    // The wrapper counts log records when the completion runs, proving the log record is written
    // before the caller hears of the failure.
    manager.initialize([&, record = initialized.completion()](bool success, OptionalError error) {
        recordsSeenByTheCompletion = log.logItems().size();
        record(success, std::move(error));
    });
    ASSERT_TRUE(manager.coreDataStack);
    ASSERT_TRUE(initialized.wait());
    EXPECT_EQ(recordsSeenByTheCompletion, 1u);  // the store's error is logged first
    auto [success, error] = initialized.result();
    EXPECT_FALSE(success);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "PaloraError");
    EXPECT_EQ(error->code(), 1000);
    EXPECT_EQ(error->localizedDescription(), "Coredata initialization failed");
    EXPECT_EQ(error->localizedFailureReason(), "Coredata initialization failed");

    // Later work on the broken store still completes once: the local list cannot be read.
    RestRecorder local;
    KSDialogsManager::sharedInstance().fetchLocalDialogs(local.completion());
    ASSERT_TRUE(local.wait());
    // With the store broken, reading local dialogs gives neither a list nor an error, yet still
    // completes.
    EXPECT_EQ(local.result(), RestRecorder::Arguments(std::nullopt, std::nullopt));
    EXPECT_EQ(initialized.count(), 1u);
    ASSERT_EQ(log.logItems().size(), 1u);
    const auto& item = *log.logItems()[0];
    // The log record belongs to no HTTP request, so its method and path read "None".
    EXPECT_EQ(item.httpMethod, "None");
    EXPECT_EQ(item.httpPath, "None");
    ASSERT_TRUE(item.error);
    EXPECT_NE(item.error->code(), 1000);  // the store's own error, not the one the caller gets
}

TEST(KSCoreDataManager, TheDataDirectorySetBeforeInitializeHoldsTheSessionAndTheStoreEvenAfterAnEarlierRead) {
    auto& core = KSSDKCore::sharedInstance();
    const auto first = dataDirectory();
    const auto second = first.parent_path() / "second";
    logInLocally("u1");
    {
        // A defaults file in the second directory from an earlier run holds a different user,
        // "u2".
        UserDefaults earlierRun(second / UserDefaults::fileName);
        earlierRun.set(KSSDKConstants::kPaloraUserIDKey, "u2");
        ASSERT_TRUE(earlierRun.synchronize());
    }
    // Read before the application sets its directory, as a first screen would.
    EXPECT_EQ(core.currentUserID(), "u1");
    // These reads happen while the first directory is current, so they bind to its defaults file.
    const auto deviceInFirst = KSUtility::deviceID();

    // Changing the directory before initialize moves the store, the standard defaults and the
    // session to the second directory.
    core.configuration.dataDirectory = second;
    InitRecorder initialized;
    core.initialize("key", "secret", std::nullopt, initialized.completion());
    ASSERT_TRUE(initialized.wait());
    EXPECT_EQ(KSCoreDataManager::sharedInstance().coreDataStack->file(), second / "PaloraCore.sqlite");
    EXPECT_EQ(UserDefaults::standard().path(), second / UserDefaults::fileName);
    // The user ID now comes from the second directory's defaults, despite the earlier read from
    // the first.
    EXPECT_EQ(core.currentUserID(), "u2");
    const auto deviceInSecond = KSUtility::deviceID();
    EXPECT_NE(deviceInSecond, deviceInFirst);
    // Each directory's defaults file keeps its own device ID, so the second directory's ID does
    // not overwrite the first's.
    EXPECT_EQ(UserDefaults(second / UserDefaults::fileName).string(KSSDKConstants::kPaloraDeviceIDKey), deviceInSecond);
    EXPECT_EQ(UserDefaults(first / UserDefaults::fileName).string(KSSDKConstants::kPaloraDeviceIDKey), deviceInFirst);
}
