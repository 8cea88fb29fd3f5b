#pragma once

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "store/DialogTable.hpp"
#include "store/KSCoreDataManager.hpp"
#include "support/DevService.hpp"
#include "unit/CompletionRecorder.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace palora::test {

/// A test of the dialog cache against the local service: the store is open (unless
/// `openStore` is false) and users are logged in the way the login flow does it.
class DialogServiceTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (!openStore) return;
        CompletionRecorder<bool, OptionalError> opened;
        KSCoreDataManager::sharedInstance().initialize(opened.completion());
        ASSERT_TRUE(opened.wait());
        ASSERT_TRUE(std::get<0>(opened.result()));
    }

    /// POST "/login" through the transport; keeps the token and the user ID as login does.
    void logIn(const std::string& userID) {
        RestRecorder login;
        KSRequest::startRequest("POST", "/login", false, Json{{"id", userID}, {"user_name", "User " + userID}},
                                std::nullopt, login.completion());
        ASSERT_TRUE(login.wait());
        auto [response, error] = login.result();
        ASSERT_FALSE(error) << error->localizedDescription();
        auto& session = KSUserSessionManager::sharedInstance();
        session.clearCachedFields();
        session.setPaloraUserAccessToken(response->at("token").get<std::string>());
        UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, userID);
        UserDefaults::standard().synchronize();
    }

    /// Waits for a completion and returns its arguments.
    static RestRecorder::Arguments await(const RestRecorder& recorder) {
        EXPECT_TRUE(recorder.wait());
        return recorder.called() ? recorder.result() : RestRecorder::Arguments();
    }

    static ObjectStore& store() { return *KSCoreDataManager::sharedInstance().coreDataStack; }

    /// Every cached dialog by ID, as its dictionary; after everything begun before.
    static std::map<std::string, Json> cachedDialogs() {
        std::map<std::string, Json> dialogs;
        runInStore(store(), [&](ObjectStoreTransaction& transaction) {
            auto records = DialogTable(transaction).fetchAll();
            for (const auto& record : records.value())
                dialogs[record.dialog.dialogID.value_or("")] = record.dialog.toJSON();
        });
        return dialogs;
    }

    /// The service's state of the app's dialogs, by ID.
    std::map<std::string, Json> serviceDialogs() {
        std::map<std::string, Json> dialogs;
        for (auto& dialog : service().get("/dialogs?app=" + appKey)) dialogs[dialog["id"].get<std::string>()] = dialog;
        return dialogs;
    }

    /// What the cache should hold for a dialog in the service's state, seen by `userID`.
    static Json cachedFormOf(const Json& serviceDialog, const std::string& userID) {
        const auto& mutedBy = serviceDialog.at("mutedBy");
        Json dialog = {{"id", serviceDialog.at("id")},
                       {"name", serviceDialog.at("name")},
                       {"type", "g"},
                       {"members", serviceDialog.at("members")},
                       {"muted", std::find(mutedBy.begin(), mutedBy.end(), userID) != mutedBy.end()}};
        if (serviceDialog.contains("custom_data")) {
            dialog["custom_data"] = serviceDialog["custom_data"];
            dialog["customData"] = serviceDialog["custom_data"];
        }
        return dialog;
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

    bool openStore = true;
};

}  // namespace palora::test
