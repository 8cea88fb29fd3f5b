// The newest and the oldest message the chat client holds in each public channel: the newest is
// what the library asks for when it pulls a channel, the oldest is where history pages back from.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace palora::examples {

class ChannelPositions {
public:
    /// A message of the channel arrived (live, reloaded or from history).
    void record(const std::string& channelID, const std::string& messageID);
    /// After a history page: where the next page starts, or none once the beginning is reached.
    void setHistoryStart(const std::string& channelID, std::optional<std::string> messageID);

    std::optional<std::string> newest(const std::string& channelID) const;
    /// Where to page back from next; none before any message arrived or at the beginning.
    std::optional<std::string> historyStart(const std::string& channelID) const;
    /// True once history reached the channel's first message.
    bool reachedBeginning(const std::string& channelID) const;

private:
    struct Range {
        std::string newest;
        std::string oldest;
        bool atBeginning = false;
    };
    // Message IDs are the service's increasing keys as text; compared as numbers when they are.
    static bool isBefore(const std::string& a, const std::string& b);

    std::map<std::string, Range> channels_;
};

}  // namespace palora::examples
