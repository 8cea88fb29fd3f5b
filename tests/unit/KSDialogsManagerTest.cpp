/*
 * Tests how KSDialogsManager reads and clears the dialogs cached in the shared store. The
 * CachedDialogs fixture opens the store, seeds it with four dialogs, and "logs in" by writing a
 * user ID into UserDefaults. It then reads the local list through the manager's completion. The
 * tests cover filtering by the current user, a clear that is started before a read, and the
 * behaviour when no store was ever opened.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "store/DialogTable.hpp"
#include "store/GroupDialogRecord.hpp"
#include "store/KSCoreDataManager.hpp"
#include "store/KSDialogsManager.hpp"
#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

class CachedDialogs : public testing::Test {
protected:
    // Opens the shared store and waits for it. ASSERT_TRUE stops the test if the store did not
    // open. The seeding arguments are members, title, ID, type, custom data and muted: d1 is
    // shared by u1 and u2 and muted, d2 belongs to u2 only, and d3 belongs to u1 only and carries
    // custom data.
    void SetUp() override {
        CompletionRecorder<bool, OptionalError> opened;
        KSCoreDataManager::sharedInstance().initialize(opened.completion());
        ASSERT_TRUE(opened.wait());
        runInStore(store(), [](ObjectStoreTransaction& transaction) {
            GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u1", "u2"}, "Both", "d1", "g", std::nullopt,
                                                       true);
            GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u2"}, "Other", "d2", "g", "cd", std::nullopt);
            GroupDialogRecord::findOrCreateGroupDialog(transaction, {"u1"}, "Mine", "d3", "g", "cd", std::nullopt);
            DialogTable dialogs(transaction);
            // d4 lists u1, but its member array also holds a number, so the expected lists in the
            // tests leave it out.
            auto odd = dialogs.create();  // members that are not texts
            odd.dialog.dialogID = "d4";
            odd.dialog.members = R"(["u1", 7])"_json;
            dialogs.save(odd);
            transaction.commit({});
        });
    }

    static ObjectStore& store() { return *KSCoreDataManager::sharedInstance().coreDataStack; }

    // Clears the session manager's cached fields first, so the next lookup of the current user
    // reads the value written here. Passing nullopt writes no ID, which acts as a logged-out
    // state.
    static void logInLocally(const std::optional<std::string>& userID) {
        KSUserSessionManager::sharedInstance().clearCachedFields();
        UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey,
                                     userID ? std::optional<Json>(*userID) : std::nullopt);
        UserDefaults::standard().synchronize();
    }

    // EXPECT_TRUE on wait records a failure without aborting, so the caller still gets the
    // recorded arguments to compare.
    static RestRecorder::Arguments localList() {
        RestRecorder local;
        KSDialogsManager::sharedInstance().fetchLocalDialogs(local.completion());
        EXPECT_TRUE(local.wait());
        return local.result();
    }
};

}  // namespace

// For u1 the list holds d1 and d3 in the order they were stored. d2 lacks u1 and d4's members are
// not all texts. An unknown user and a missing user both get an empty array with no error.
TEST_F(CachedDialogs, TheLocalListHoldsTheCurrentUsersDialogsInStoreOrder) {
    logInLocally("u1");
    EXPECT_EQ(localList(), RestRecorder::Arguments(R"([
        {"id": "d1", "name": "Both", "type": "g", "members": ["u1", "u2"], "muted": true},
        {"id": "d3", "name": "Mine", "type": "g", "members": ["u1"], "custom_data": "cd", "customData": "cd", "muted": false}
    ])"_json,
                                                   std::nullopt));
    logInLocally("u3");
    EXPECT_EQ(localList(), RestRecorder::Arguments(Json::array(), std::nullopt));
    logInLocally(std::nullopt);
    EXPECT_EQ(localList(), RestRecorder::Arguments(Json::array(), std::nullopt));
}

// The clear is started and not awaited. The read that follows must still see an empty list, and by
// the time the read returns, the clear's completion has already run with true and the last fetch
// time is gone.
TEST_F(CachedDialogs, AClearBegunBeforeAReadIsDoneBeforeIt) {
    logInLocally("u1");
    CompletionRecorder<std::optional<bool>> cleared;
    KSDialogsManager::sharedInstance().clearDialogs(cleared.completion());
    // Begun at once, without waiting: a logout's deletion ahead of the next user's read.
    EXPECT_EQ(localList(), RestRecorder::Arguments(Json::array(), std::nullopt));
    ASSERT_TRUE(cleared.called());
    EXPECT_EQ(std::get<0>(cleared.result()), true);
    EXPECT_FALSE(KSDialogsManager::lastDialogsFetchTime());
}

// Depends on no store having been opened in this process, which the first assertion checks. Both
// calls complete exactly once and at once: the list completes with sdkNotInitialized and the clear
// completes with false.
TEST(KSDialogsManager, WithoutAStoreLocalWorkCompletesOnceWithSdkNotInitialized) {
    ASSERT_FALSE(KSCoreDataManager::sharedInstance().coreDataStack);
    RestRecorder local;
    KSDialogsManager::sharedInstance().fetchLocalDialogs(local.completion());
    ASSERT_EQ(local.count(), 1u);
    EXPECT_EQ(local.result(),
              RestRecorder::Arguments(std::nullopt, Error::errorWithPLError(PLError::sdkNotInitialized)));
    CompletionRecorder<std::optional<bool>> cleared;
    KSDialogsManager::sharedInstance().clearDialogs(cleared.completion());
    ASSERT_EQ(cleared.count(), 1u);
    EXPECT_EQ(std::get<0>(cleared.result()), false);
}
