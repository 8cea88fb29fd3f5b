// One user of a two-user chat, in a process of its own: the other side of the exchange tests.
//
//   palora_chat_peer --app KEY --secret S --user U --to V --send N --expect M --data DIR
//                    [--pace-ms MS]
//
// Reads the local service's state file named by PALORA_DEVSERVICE_STATE, logs U in unless the
// data directory holds a session already, starts the library, sends N messages "U-<i>" to V
// (each MS milliseconds, default 20, after the previous one completed) and waits for M messages
// from V. It stops once
// both are done and the sync keys cover the last message received, so that a message
// delivered twice would have arrived, prints "RECEIVED <JSON array of texts>" and exits 0;
// after 60 seconds it prints what it has and exits 1.

#include "messaging/KSMessagingManager.hpp"
#include "peer/PeerService.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using namespace palora;
using namespace std::chrono_literals;

namespace {

struct Receiver : KSSDKCoreSyncDelegate {
    void messagesReceived(const std::vector<Json>& messages) override {
        for (const auto& message : messages) {
            if (message.value("sender_id", "") != from) continue;
            texts.push_back(message.value("text", ""));
            lastKey = message.value("key", Json());
        }
    }
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return std::nullopt; }

    std::string from;
    Json texts = Json::array();
    Json lastKey;
};

struct Sender {
    std::string to;
    std::string prefix;
    int total = 0;
    int sent = 0;
    int failures = 0;
    std::chrono::milliseconds pace{20};

    void next() {
        if (sent >= total) return;
        KSMessagingManager::sharedInstance().sendMessageToUser(
            {{"text", prefix + std::to_string(sent)}}, to, [this](std::optional<Json>, OptionalError error) {
                if (error) {
                    // Not stored: the same message again a little later.
                    ++failures;
                    MainQueue::shared().postAfter(100ms, [this] { next(); });
                    return;
                }
                ++sent;
                MainQueue::shared().postAfter(pace, [this] { next(); });
            });
    }
};

bool keysCover(const Json& key) {
    auto& manager = KSSyncManager::sharedInstance();
    if (key.is_null()) return true;
    if (manager.isMessagePullInFlight() || !manager.syncKeys || !manager.syncKeys->contains("m")) return false;
    return !SyncKeyValue::isGreater(key, (*manager.syncKeys)["m"]);
}

}  // namespace

int main(int argc, char** argv) {
    auto args = peer::arguments(argc, argv);
    auto& core = KSSDKCore::sharedInstance();
    if (!peer::useTestService(core.configuration, args["--data"])) {
        std::fprintf(stderr, "PALORA_DEVSERVICE_STATE names no readable state file\n");
        return 2;
    }
    core.configuration.socketReconnectWait = 50ms;
    core.configuration.socketReconnectWaitMax = 200ms;
    core.applicationKey = args["--app"];
    core.applicationSecret = args["--secret"];
    auto& queue = MainQueue::shared();

    const std::string user = args["--user"];
    if (!core.isLoggedIn()) {
        bool done = false;
        KSRequest::startRequest(
            "POST", "/login", false, Json{{"id", user}}, std::nullopt,
            [&](std::optional<Json> value, OptionalError error) {
                done = true;
                if (error || !value || !value->contains("token")) return;
                KSUserSessionManager::sharedInstance().setPaloraUserAccessToken((*value)["token"].get<std::string>());
                UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, user);
                UserDefaults::standard().synchronize();
            });
        queue.runUntil([&] { return done; }, 20s);
        if (!core.isLoggedIn()) {
            std::fprintf(stderr, "login failed\n");
            return 2;
        }
    }

    auto receiver = std::make_shared<Receiver>();
    receiver->from = args["--to"];
    core.syncDelegate = receiver;
    std::atomic<bool> opened{false};  // the store may report from its own thread
    core.initialize(args["--app"], args["--secret"], std::nullopt, [&](bool, OptionalError) { opened = true; });

    Sender sender{args["--to"], user + "-", std::atoi(args["--send"].c_str())};
    if (args.count("--pace-ms")) sender.pace = std::chrono::milliseconds(std::atoi(args["--pace-ms"].c_str()));
    sender.next();
    const std::size_t expected = static_cast<std::size_t>(std::atoi(args["--expect"].c_str()));
    const bool finished = queue.runUntil(
        [&] {
            return opened && sender.sent >= sender.total && receiver->texts.size() >= expected &&
                   keysCover(receiver->lastKey);
        },
        60s);
    std::printf("RECEIVED %s\n", receiver->texts.dump().c_str());
    std::fflush(stdout);
    // Leave as a logged-in user's process would at its end: the connection closed first.
    auto client = KSSyncManager::sharedInstance().webSocket;
    KSSyncManager::sharedInstance().destroySocket();
    queue.runUntil([&] { return !client || client->status() == SocketIOClientStatus::disconnected; }, 5s);
    return finished ? 0 : 1;
}
