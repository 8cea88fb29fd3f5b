// A user of the outbox in a process of its own, for the tests that kill it.
//
//   palora_outbox_peer --app KEY --secret S --user U --to V --data DIR --mode queue-offline|drain
//
// Reads the local service's state file named by PALORA_DEVSERVICE_STATE and initializes the
// library with the data directory DIR, logging U in when nobody is. "queue-offline" points the
// REST side at a closed port, queues three messages to V, prints "QUEUED <their IDs as JSON>"
// once they have been tried, and waits to be killed. "drain" waits until the outbox is empty,
// prints "DRAINED" and exits 0 (1 after 20 seconds).

#include "peer/PeerService.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace palora;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    auto args = peer::arguments(argc, argv);
    auto& core = KSSDKCore::sharedInstance();
    auto& queue = MainQueue::shared();
    if (!peer::useTestService(core.configuration, args["--data"])) return 2;
    core.configuration.outboxRetryWait = 50ms;
    core.configuration.outboxRetryWaitMax = 200ms;

    std::optional<OptionalError> opened;
    core.initialize(args["--app"], args["--secret"], std::nullopt, [&](bool, OptionalError e) { opened = e; });
    if (!queue.runUntil([&] { return opened.has_value(); }, 20s) || *opened) return 2;
    if (!core.isLoggedIn()) {
        std::optional<OptionalError> login;
        core.loginWithUserInfo(Json{{"id", args["--user"]}}, [&](std::optional<Json>, OptionalError e) { login = e; });
        if (!queue.runUntil([&] { return login.has_value(); }, 20s) || *login) return 2;
    }

    if (args["--mode"] == "queue-offline") {
        core.configuration.baseURLOverride = "https://127.0.0.1:1/api/";
        Json ids = Json::array();
        for (int i = 0; i < 3; ++i) {
            auto result =
                core.queueMessageToUser(Json{{"text", "from a killed process " + std::to_string(i)}}, args["--to"]);
            if (!result) return 3;
            ids.push_back(result.clientMessageID);
        }
        queue.runUntil(
            [&] {
                auto messages = core.outboxMessages();
                return !messages.empty() && messages[0].attempts > 0 &&
                       messages[0].state == OutboxState::waitingToRetry;
            },
            20s);
        std::printf("QUEUED %s\n", ids.dump().c_str());
        std::fflush(stdout);
        queue.runFor(std::chrono::hours(1));
        return 0;
    }
    // Loaded from the store at initialize, then sent.
    queue.runFor(200ms);
    if (!queue.runUntil([&] { return core.outboxMessages().empty(); }, 20s)) return 1;
    std::printf("DRAINED\n");
    return 0;
}
