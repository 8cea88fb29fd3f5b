#pragma once

#include <PaloraCore/Json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace palora {

/// Pulls the messages of public channels. Whoever asks (an announcement of a newer key, the
/// pull loop's safety net, a renewal), at most one pull per channel is in flight; a newer key
/// announced or a renewal asked for while one is in flight gives exactly one more pull after
/// it. Announced keys are kept in KSSyncManager::channelsPendingSyncKeys and pulled keys in
/// KSSyncManager::channelsSyncKeys (channel ID to key).
///
/// Threads: main queue only. Completions run there, once, never inside the call.
class ChannelPulls {
public:
    using Completion = std::function<void(bool success)>;

    static ChannelPulls& sharedInstance();

    /// The service announced `key` for the channel: pulled at once when it is newer than the
    /// channel's key (or the channel has none yet), or once more after the pull in flight. A
    /// null key (an announcement without one) is always pulled.
    void announce(const std::string& channelID, const Json& key);
    /// Pulls every channel whose announced key is newer than its own and that has no pull in
    /// flight (the loop's turn).
    void pullDue();
    /// Reloads the channel's recent messages, asking the sync delegate where to start;
    /// `completion` gets the result of a pull that started after this call.
    void reload(const std::string& channelID, Completion completion);

    bool isInFlight(const std::string& channelID) const;

private:
    struct Channel {
        bool inFlight = false;
        bool again = false;               // one more pull when this one ends
        bool againReload = false;         // and it reloads
        std::vector<Completion> waiting;  // told when the pull in flight ends
        std::vector<Completion> next;     // told when the next pull ends
    };

    bool due(const std::string& channelID) const;
    void start(const std::string& channelID, bool reload, std::vector<Completion> waiting);
    void finished(const std::string& channelID, bool success);

    std::map<std::string, Channel> channels_;
};

}  // namespace palora
