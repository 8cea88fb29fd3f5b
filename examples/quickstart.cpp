// Logs a user in, creates a dialog, sends a message to it and receives it back through the
// sync delegate. The README shows this file as it is.
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "ServiceSettings.hpp"

#include <chrono>
#include <cstdio>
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
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return std::nullopt; }

    std::vector<Json> messages;
};

int main(int argc, char** argv) {
    // Service URLs, CA bundle, application key and secret: options, PALORA_* or a state file.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string problem;
    auto settings = examples::ServiceSettings::read(args, problem);
    if (!settings) {
        std::fprintf(stderr, "quickstart: %s\n%s", problem.c_str(), examples::ServiceSettings::usage());
        return 2;
    }

    auto& core = KSSDKCore::sharedInstance();
    auto& queue = MainQueue::shared();
    settings->applyTo(core.configuration);  // before initialize()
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

    // 1. Open the local store in the data directory.
    std::optional<OptionalError> opened;
    core.initialize(settings->appKey, settings->appSecret, "quickstart 1.0",
                    [&](bool, OptionalError error) { opened = std::move(error); });
    if (!await(opened) || *opened) return fail("initialize", opened.value_or(std::nullopt));
    if (core.isLoggedIn()) core.logout();  // a session an earlier run left behind

    // 2. Log in: the token is stored and the real-time channel opens.
    std::optional<OptionalError> login;
    core.loginWithUserInfo(Json{{"id", "alice"}, {"user_name", "Alice"}},
                           [&](std::optional<Json>, OptionalError error) { login = std::move(error); });
    if (!await(login) || *login) return fail("login", login.value_or(std::nullopt));

    // 3. Create a group dialog with another user; the answer holds its "id".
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
    std::printf("sent message %s to dialog %s\n", messageID.c_str(), dialogID.c_str());

    // 5. The service announces it on the real-time channel, the library pulls it ("/sync")
    //    and hands it to the sync delegate: the sender's own messages come back too.
    std::optional<Json> received;
    queue.runUntil(
        [&] {
            for (const auto& message : inbox->messages)
                if (message.value("id", "") == messageID) received = message;
            return received.has_value();
        },
        std::chrono::seconds(15));
    if (!received) return fail("receive", std::nullopt);
    std::printf("received: %s\n", received->dump().c_str());

    // 6. Log out: token, sync keys and the dialog cache are cleared.
    core.logout();
    return 0;
}
