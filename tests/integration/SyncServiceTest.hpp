#pragma once

#include "integration/SocketIOTestSupport.hpp"
#include "support/RestResult.hpp"
#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora::test {

/// Records what reaches the sync delegate and answers the last-message question from a table.
class RecordingSyncDelegate : public KSSDKCoreSyncDelegate {
public:
    void messagesReceived(const std::vector<Json>& messages) override {
        EXPECT_TRUE(MainQueue::shared().isMainThread());
        batches.push_back(messages);
    }
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) override {
        asked.push_back(channelID);
        auto it = lastIDs.find(channelID);
        return it == lastIDs.end() ? std::nullopt : it->second;
    }

    /// Every message delivered, in order.
    std::vector<Json> messages() const {
        std::vector<Json> all;
        for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    /// The "text" of every message delivered, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& message : messages()) out.push_back(message.value("text", ""));
        return out;
    }
    /// The sizes of the deliveries that held anything.
    std::vector<std::size_t> pageSizes() const {
        std::vector<std::size_t> out;
        for (const auto& batch : batches)
            if (!batch.empty()) out.push_back(batch.size());
        return out;
    }

    std::vector<std::vector<Json>> batches;
    std::map<std::string, std::optional<std::string>> lastIDs;
    std::vector<std::string> asked;
};

/// A test of the sync protocol against the local service: users log in through "/login" the
/// way the login flow keeps them, and other users' messages are sent through the library with
/// their own session token.
class SyncServiceTest : public SocketIOServiceTest {
protected:
    void SetUp() override {
        SocketIOServiceTest::SetUp();
        KSSDKCore::sharedInstance().syncDelegate = delegate;
    }

    static KSSyncManager& manager() { return KSSyncManager::sharedInstance(); }
    static KSSDKCore& core() { return KSSDKCore::sharedInstance(); }

    /// POST "/login" for `userID`; keeps its token and ID as the current session when
    /// `current`, and returns the token.
    std::string logIn(const std::string& userID, bool current = true) {
        std::optional<Json> response;
        KSRequest::startRequest(
            "POST", "/login", false, Json{{"id", userID}, {"user_name", "User " + userID}}, std::nullopt,
            [&](std::optional<Json> value, OptionalError) { response = value ? std::move(value) : Json(); });
        EXPECT_TRUE(waitFor([&] { return response.has_value(); }));
        const std::string token = response->value("token", "");
        EXPECT_FALSE(token.empty());
        if (current) {
            auto& session = KSUserSessionManager::sharedInstance();
            session.clearCachedFields();
            session.setPaloraUserAccessToken(token);
            UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, userID);
            UserDefaults::standard().synchronize();
        }
        return token;
    }

    /// Starts the sync of the current user and waits until the socket is connected and the
    /// pulls it caused have ended.
    void startSyncing() {
        manager().initializeSyncing();
        ASSERT_TRUE(manager().webSocket);
        ASSERT_TRUE(waitForStatus(*manager().webSocket, SocketIOClientStatus::connected));
        ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    }

    /// Sends a request as the user whose session token is `token`; returns the answer.
    Json requestAs(const std::string& token, const std::string& method, const std::string& path, Json parameters) {
        auto& session = KSUserSessionManager::sharedInstance();
        auto own = session.paloraUserAccessToken();
        session.setPaloraUserAccessToken(token);
        std::optional<Json> answer;
        KSRequest::startRequest(method, path, false, std::move(parameters), std::nullopt,
                                [&](std::optional<Json> value, OptionalError error) {
                                    EXPECT_FALSE(error) << path << ": " << error->localizedDescription();
                                    answer = value ? std::move(value) : Json();
                                });
        session.setPaloraUserAccessToken(own);
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(Json());
    }

    /// The "/sync" requests the service received, oldest first.
    std::vector<Json> syncRequests() {
        auto records = service().requests(appKey, "/api/v3/sync");
        return {records.begin(), records.end()};
    }
    /// Queues answers for the next requests to `path` (below /api/v3).
    void script(const std::string& path, const Json& responses) {
        service().script(appKey, "/api/v3" + path, responses);
    }
    void chatSettings(Json settings) {
        settings["app"] = appKey;
        service().post("/chat/settings", settings);
    }
    /// Sends a "sync" event with `payload` (as JSON text) to the app's sockets.
    void syncEvent(const Json& payload) { control("sync", {{"payload", payload}}); }
    void syncEventText(const std::string& text) { control("sync", {{"text", text}}); }

    /// Waits until every "sync" event sent before has been handled: a marker sent after them
    /// must reach the custom data receiver.
    void drainSyncEvents() {
        auto marker = std::make_shared<MarkerReceiver>();
        core().customDataReceiver = marker;
        const std::string text = "marker-" + std::to_string(++markers_);
        syncEvent({{"p", text}});
        EXPECT_TRUE(waitFor([&] { return marker->received == text; }));
        core().customDataReceiver.reset();
    }

    std::shared_ptr<RecordingSyncDelegate> delegate = std::make_shared<RecordingSyncDelegate>();

private:
    struct MarkerReceiver : KSSDKCoreAppCustomDataDelegate {
        bool implementsAppCustomPushReceived() const override { return true; }
        void appCustomPushReceived(const std::string& data) override { received = data; }
        std::string received;
    };
    int markers_ = 0;
};

}  // namespace palora::test
