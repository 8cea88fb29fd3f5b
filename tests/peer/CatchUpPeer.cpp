// A user catching up on the messages the service kept, in a process of its own that a test
// kills at any moment and starts again.
//
//   palora_catchup_peer --app KEY --secret S --user U --data DIR --log FILE --run N --last KEY
//
// Reads the local service's state file named by PALORA_DEVSERVICE_STATE, logs U in unless the
// data directory holds a session already, and starts the library. Every message the sync
// delegate receives is written to FILE as a line "N <id>" before the delegate returns (one
// write each: a kill leaves whole lines). Once the sync keys reach KEY it prints "CAUGHT UP"
// and exits 0; after 60 seconds it exits 1.

#include "peer/PeerService.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <fcntl.h>
#include <unistd.h>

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

struct Logger : KSSDKCoreSyncDelegate {
    void messagesReceived(const std::vector<Json>& messages) override {
        for (const auto& message : messages) {
            const std::string line = run + " " + SyncKeyValue::text(message.value("id", Json())) + "\n";
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        }
    }
    int fd = -1;
    std::string run;
};

}  // namespace

int main(int argc, char** argv) {
    auto args = peer::arguments(argc, argv);
    auto& core = KSSDKCore::sharedInstance();
    if (!peer::useTestService(core.configuration, args["--data"])) return 2;
    auto& queue = MainQueue::shared();

    auto logger = std::make_shared<Logger>();
    logger->fd = ::open(args["--log"].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    logger->run = args["--run"];
    if (logger->fd < 0) return 2;
    core.syncDelegate = logger;

    bool opened = false;
    core.initialize(args["--app"], args["--secret"], std::nullopt, [&](bool, OptionalError) { opened = true; });
    queue.runUntil([&] { return opened; }, 20s);
    if (!core.isLoggedIn()) {
        std::optional<OptionalError> login;
        core.loginWithUserInfo(Json{{"id", args["--user"]}},
                               [&](std::optional<Json>, OptionalError error) { login = std::move(error); });
        queue.runUntil([&] { return login.has_value(); }, 20s);
        if (!login || *login) return 2;
    }

    const Json last = std::stoll(args["--last"]);
    auto& sync = KSSyncManager::sharedInstance();
    const bool caughtUp = queue.runUntil(
        [&] {
            return !sync.isMessagePullInFlight() && sync.syncKeys && sync.syncKeys->contains("m") &&
                   !SyncKeyValue::isGreater(last, (*sync.syncKeys)["m"]);
        },
        60s);
    if (!caughtUp) return 1;
    std::printf("CAUGHT UP\n");
    std::fflush(stdout);
    return 0;
}
