// One user of the demo, in a process of its own: it runs the library on the main queue and
// carries out the coordinator's commands one at a time, answering each with what it observed
// through the library (completions, the sync delegate, the online-user observer).
//
// Commands and answers are JSON lines: {"op": ..., arguments} in on standard input,
// {"op": ..., "ok": true|false, "error"?, results} out on standard output, with
// {"event": "progress", "percent": N} lines while an upload runs.
#pragma once

#include "ServiceSettings.hpp"

#include <PaloraCore/Image.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreConnectionObserver.hpp>
#include <PaloraCore/KSSDKCoreOnlineUserObserver.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora::demo {

class DemoUser : public KSSDKCoreSyncDelegate,
                 public KSSDKCoreOnlineUserObserver,
                 public KSSDKCoreConnectionObserver,
                 public std::enable_shared_from_this<DemoUser> {
public:
    explicit DemoUser(examples::ServiceSettings settings);

    /// Reads commands until standard input closes, running the main queue meanwhile. Returns the
    /// process's exit status.
    int run();

    void messagesReceived(const std::vector<Json>& messages) override;
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) override;
    void onlineUserCountChanged(std::int64_t count) override;
    void connectionStateChanged(const ConnectionState& state) override;

    /// Nanoseconds of the steady clock: the same clock in every process of the machine.
    static std::int64_t now();

private:
    struct Arrival {
        Json message;
        std::int64_t at = 0;
    };
    using Reply = std::function<void(Json)>;

    void handle(const std::string& line);
    void perform(const Json& command, const Reply& reply);
    /// Runs `then` on the main queue once `condition` holds, looking again every 20 ms.
    void when(std::function<bool()> condition, std::function<void()> then);
    static void write(const Json& line);
    static Json failure(const std::string& error);

    void upload(const Json& command, const Reply& reply);
    Json checkFetchedImage(const std::string& publicID, const Image& sent) const;
    void logout(const Reply& reply);
    std::optional<long long> cachedDialogCount() const;

    examples::ServiceSettings settings_;
    std::vector<Arrival> received_;
    std::map<std::string, std::string> lastChannelMessage_;
    std::vector<std::int64_t> onlineCounts_;
    /// The connection's statuses as they changed, each run of one status once.
    std::vector<std::string> connectionStatuses_;
};

}  // namespace palora::demo
