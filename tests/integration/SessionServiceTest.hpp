#pragma once

#include "integration/SocketIOTestSupport.hpp"
#include "store/DialogTable.hpp"
#include "store/KSCoreDataManager.hpp"
#include "support/RestResult.hpp"
#include "sync/KSSyncManager.hpp"
#include "unit/CompletionRecorder.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <memory>
#include <string>
#include <vector>

namespace palora::test {

/// Records what the library hands the application's sync delegate.
class SessionSyncDelegate : public KSSDKCoreSyncDelegate {
public:
    void messagesReceived(const std::vector<Json>& messages) override { batches.push_back(messages); }
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return lastID; }

    /// Every message delivered, in order.
    std::vector<Json> messages() const {
        std::vector<Json> out;
        for (const auto& batch : batches) out.insert(out.end(), batch.begin(), batch.end());
        return out;
    }
    /// The "text" of every message delivered, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& message : messages()) out.push_back(message.value("text", ""));
        return out;
    }

    std::vector<std::vector<Json>> batches;
    std::optional<std::string> lastID;
};

/// A whole-library test against the local service: the facade is initialized with the test's
/// application, and users log in and out through it.
class SessionServiceTest : public SocketIOServiceTest {
protected:
    void SetUp() override {
        if (manualClock) MainQueue::shared().setClock(clock);
        SocketIOServiceTest::SetUp();
        core().syncDelegate = delegate;
    }

    static KSSDKCore& core() { return KSSDKCore::sharedInstance(); }
    static KSSyncManager& sync() { return KSSyncManager::sharedInstance(); }

    /// initialize() with the test's application; waits until the store is open.
    void initializeCore() {
        CompletionRecorder<bool, OptionalError> opened;
        core().initialize(appKey, appSecret, std::nullopt, opened.completion());
        ASSERT_TRUE(opened.wait());
        ASSERT_TRUE(std::get<0>(opened.result()));
    }

    /// Logs `userID` in through the facade and returns the stored token.
    std::string logIn(const std::string& userID, Json extra = Json::object()) {
        extra["id"] = userID;
        RestResult login;
        core().loginWithUserInfo(extra, login.completion());
        EXPECT_TRUE(waitFor([&] { return login.done(); }));
        EXPECT_FALSE(login.error) << login.error->localizedDescription();
        auto token = core().paloraUserAccessToken();
        EXPECT_TRUE(token);
        return token.value_or("");
    }

    /// Logs out through the facade; the completion comes before logout() returns.
    void logOut() {
        int calls = 0;
        OptionalError error;
        core().logout([&](OptionalError e) {
            ++calls;
            error = std::move(e);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(error);
    }

    /// Waits until the manager's current client is connected.
    bool socketConnected() {
        return waitFor(
            [] { return sync().webSocket && sync().webSocket->status() == SocketIOClientStatus::connected; });
    }

    /// The value stored under `key`, as a fresh reader of the file sees it.
    static std::optional<Json> stored(const std::string& key) {
        return UserDefaults(UserDefaults::standard().path()).object(key);
    }

    /// Requests the service received on `path` (below /api/v3).
    std::vector<Json> requestsTo(const std::string& path) {
        auto records = service().requests(appKey, "/api/v3" + path);
        return {records.begin(), records.end()};
    }
    /// Queues answers for the next requests to `path` (below /api/v3).
    void script(const std::string& path, const Json& responses, const std::string& method = "") {
        service().script(appKey, "/api/v3" + path, responses, method);
    }

    /// Every record of the local dialog cache, after everything begun before.
    static std::vector<std::string> cachedDialogIDs() {
        std::vector<std::string> ids;
        runInStore(*KSCoreDataManager::sharedInstance().coreDataStack, [&](ObjectStoreTransaction& transaction) {
            const auto records = DialogTable(transaction).fetchAll();
            for (const auto& record : records.value()) ids.push_back(record.dialog.dialogID.value_or(""));
        });
        return ids;
    }

    bool manualClock = false;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SessionSyncDelegate> delegate = std::make_shared<SessionSyncDelegate>();
};

/// The same on virtual time, for the 10-second and 120-second rules.
class ManualClockSessionTest : public SessionServiceTest {
protected:
    ManualClockSessionTest() { manualClock = true; }
};

}  // namespace palora::test
