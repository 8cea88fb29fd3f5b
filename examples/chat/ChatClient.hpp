// The commands of the terminal chat client, each a call into the library whose result is
// printed when its completion arrives. Lives on the main queue, as the library does.
#pragma once

#include "chat/ChannelPositions.hpp"
#include "chat/Conversation.hpp"
#include "chat/DialogDirectory.hpp"
#include "chat/MediaUpload.hpp"

#include <PaloraCore/Error.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace palora::examples {

class ChatCommand;
class ChatConsole;
class IncomingMessages;
class OnlinePresence;
class ConnectionLine;
struct ServiceSettings;

class ChatClient {
public:
    ChatClient(ChatConsole& console, const ServiceSettings& settings);
    ~ChatClient();
    ChatClient(const ChatClient&) = delete;
    ChatClient& operator=(const ChatClient&) = delete;

    /// Runs once, when the client is done (quit, or the input ended) and nothing it started is
    /// still in flight.
    std::function<void()> onFinished;

    /// Initializes the library with the settings.
    void start();
    /// One line typed by the person. It runs once the library is ready and what earlier lines
    /// started has completed.
    void handle(const std::string& line);
    /// The input ended: as `quit`.
    void inputEnded();

    /// The commands and what they do, as `help` prints them.
    static std::string commandSummary();

private:
    using Handler = void (ChatClient::*)(const ChatCommand&);
    struct Command {
        const char* name;
        const char* usage;
        const char* summary;
        Handler handler;
        bool needsLogin;
    };
    static const std::vector<Command>& commands();

    void runWaitingLines();
    void run(const std::string& line);
    void help(const ChatCommand&);
    void quit(const ChatCommand&);
    void whoami(const ChatCommand&);
    void login(const ChatCommand&);
    void logout(const ChatCommand&);
    void listDialogs(const ChatCommand&);
    void createDialog(const ChatCommand&);
    void openDialog(const ChatCommand&);
    void send(const ChatCommand&);
    void sendToUser(const ChatCommand&);
    void join(const ChatCommand&);
    void leave(const ChatCommand&);
    void history(const ChatCommand&);
    void upload(const ChatCommand&);
    void online(const ChatCommand&);

    /// Sends `message` to `to`, printing the outcome.
    void sendMessage(const Conversation& to, Json message);
    /// Fetches one dialog from the service (the library caches it) and remembers its name.
    void learnDialog(const std::string& dialogID, std::function<void(bool found)> then = {});
    /// The channel a channel command names, else the open one; prints why when there is none.
    std::optional<std::string> channelArgument(const ChatCommand& command);
    void forgetSession();

    /// Wraps a completion so that `quit` waits for it.
    template <class Completion>
    auto tracked(Completion completion);
    void finishWhenIdle();
    void finish();

    static std::string describe(const OptionalError& error);

    ChatConsole& console_;
    const ServiceSettings& settings_;
    DialogDirectory dialogs_;
    ChannelPositions channels_;
    std::shared_ptr<IncomingMessages> incoming_;
    std::shared_ptr<OnlinePresence> presence_;
    std::shared_ptr<ConnectionLine> connection_;
    MediaUpload upload_;
    std::optional<Conversation> open_;
    std::set<std::string> joined_;
    bool onlineSubscribed_ = false;
    bool ready_ = false;
    std::deque<std::string> waiting_;  // lines not run yet
    int inFlight_ = 0;
    bool quitting_ = false;
    bool finished_ = false;
};

}  // namespace palora::examples
