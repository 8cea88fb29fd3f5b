// Prints messages as the library delivers them: who sent each and where (a dialog, the user
// directly, or a public channel).
#pragma once

#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

#include <functional>
#include <string>

namespace palora::examples {

class ChannelPositions;
class ChatConsole;
class DialogDirectory;

class IncomingMessages : public KSSDKCoreSyncDelegate {
public:
    IncomingMessages(ChatConsole& console, DialogDirectory& dialogs, ChannelPositions& channels);

    /// Told the ID of a dialog that a message arrived in and the directory does not know yet.
    std::function<void(const std::string& dialogID)> onUnknownDialog;

    /// While a replay runs (a channel's recent messages or history), the user's own messages in
    /// channels are printed too; otherwise the user's own messages are left out, `send` having
    /// said so already.
    void beginReplay() { ++replays_; }
    void endReplay() {
        if (replays_ > 0) --replays_;
    }

    void messagesReceived(const std::vector<Json>& messages) override;
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string& channelID) override;

private:
    void print(const Json& message);

    ChatConsole& console_;
    DialogDirectory& dialogs_;
    ChannelPositions& channels_;
    int replays_ = 0;
};

}  // namespace palora::examples
