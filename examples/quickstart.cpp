// Logs a user in, creates a dialog with a second user and sends a message to it; then logs the
// second user in, who receives it. The README shows this file as it is.
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace palora;

// Incoming messages arrive here, on the main queue.
class Inbox : public KSSDKCoreSyncDelegate {
public:
    void messagesReceived(const std::vector<Json>& batch) override {
        for (const auto& message : batch) messages.push_back(message);
    }
    std::vector<Json> messages;
};

static std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int main() {
    // Where the service is: PALORA_BASE_URL (the REST base, ending in /api/), PALORA_CHAT_URL,
    // PALORA_CA_FILE (empty: the system's CAs), PALORA_APP_KEY and PALORA_APP_SECRET.
    auto& core = KSSDKCore::sharedInstance();
    auto& queue = MainQueue::shared();
    core.configuration.baseURLOverride = setting("PALORA_BASE_URL");
    core.configuration.chatURLOverride = setting("PALORA_CHAT_URL");
    core.configuration.caBundle = setting("PALORA_CA_FILE");
    if (!setting("PALORA_DATA_DIR").empty()) core.configuration.dataDirectory = setting("PALORA_DATA_DIR");
    auto inbox = std::make_shared<Inbox>();
    core.syncDelegate = inbox;  // held weakly: keep your own reference

    // Every completion arrives on the main queue, which this thread drives until it came.
    auto await = [&](auto& result) {
        return queue.runUntil([&] { return result.has_value(); }, std::chrono::seconds(15));
    };
    auto fail = [](const char* step, const OptionalError& error) {
        std::fprintf(stderr, "%s failed: %s\n", step, error ? error->localizedDescription().c_str() : "no answer");
        return 1;
    };
    auto login = [&](const char* id) {
        std::optional<OptionalError> done;
        core.loginWithUserInfo(Json{{"id", id}}, [&](std::optional<Json>, OptionalError error) { done = error; });
        return await(done) ? *done : OptionalError(Error::errorWithPLError(PLError::unknownError, "no answer"));
    };

    // 1. Open the local store in the data directory.
    std::optional<OptionalError> opened;
    core.initialize(setting("PALORA_APP_KEY"), setting("PALORA_APP_SECRET"), "quickstart 1.0",
                    [&](bool, OptionalError error) { opened = std::move(error); });
    if (!await(opened) || *opened) return fail("initialize", opened.value_or(std::nullopt));
    if (core.isLoggedIn()) core.logout();  // a session an earlier run left behind

    // 2. Log alice in: the token is stored and the real-time channel opens.
    if (auto error = login("alice")) return fail("login", error);

    // 3. Create a group dialog with bob; the answer holds its "id".
    std::optional<OptionalError> created;
    std::string dialogID;
    core.startRequest("POST", "/dialogs", Json{{"name", "Quickstart"}, {"members", Json::array({"bob"})}},
                      [&](std::optional<Json> dialog, OptionalError error) {
                          if (!error && dialog) dialogID = dialog->value("id", "");
                          created = std::move(error);
                      });
    if (!await(created) || *created) return fail("create dialog", created.value_or(std::nullopt));

    // 4. Send a message to it; the answer is the message as the service stored it.
    std::optional<OptionalError> sent;
    std::string messageID;
    core.sendMessageToDialog(Json{{"text", "Hello from the quickstart"}}, dialogID,
                             [&](std::optional<Json> message, OptionalError error) {
                                 if (!error && message) messageID = message->value("id", "");
                                 sent = std::move(error);
                             });
    if (!await(sent) || *sent) return fail("send", sent.value_or(std::nullopt));
    std::printf("alice sent message %s to dialog %s\n", messageID.c_str(), dialogID.c_str());

    // 5. Log out and log bob in: the library pulls what the service kept for him ("/sync")
    //    and hands it to the sync delegate.
    core.logout();
    inbox->messages.clear();
    if (auto error = login("bob")) return fail("login", error);
    std::optional<Json> received;
    queue.runUntil(
        [&] {
            for (const auto& message : inbox->messages)
                if (message.value("id", "") == messageID) received = message;
            return received.has_value();
        },
        std::chrono::seconds(15));
    if (!received) return fail("receive", std::nullopt);
    std::printf("bob received: %s\n", received->dump().c_str());

    // 6. Log out: token, sync keys and the dialog cache are cleared.
    core.logout();
    return 0;
}
