/*
 * Runs a console chat client. It queues typed lines and runs them one at a time through a table of
 * commands that map names to member handlers. Every asynchronous call's completion is wrapped by
 * `tracked`, which counts work in flight, so the next line waits until earlier work completes.
 * `start` initializes the core and only then allows lines to run. The open conversation, joined
 * channels, dialog cache and channel positions are state shared with the incoming message handler,
 * and `quit` ends through `finish` once nothing is in flight.
 */
#include "chat/ChatClient.hpp"

#include "chat/ChatCommand.hpp"
#include "chat/ChatConsole.hpp"
#include "chat/ConnectionLine.hpp"
#include "chat/IncomingMessages.hpp"
#include "chat/JsonText.hpp"
#include "chat/OnlinePresence.hpp"
#include "chat/PathSegment.hpp"

#include "ServiceSettings.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include <utility>

namespace palora::examples {
namespace {

KSSDKCore& core() { return KSSDKCore::sharedInstance(); }

std::string joined(const Json& list) {
    std::string text;
    if (!list.is_array()) return text;
    for (const auto& item : list) text += (text.empty() ? "" : ", ") + JsonText::of(item);
    return text;
}

}  // namespace

// The incoming handler is given the dialog cache and channel positions that this client also reads
// and resets, so what arrives and what the commands show stay in one place.
ChatClient::ChatClient(ChatConsole& console, const ServiceSettings& settings)
    : console_(console),
      settings_(settings),
      incoming_(std::make_shared<IncomingMessages>(console, dialogs_, channels_)),
      presence_(std::make_shared<OnlinePresence>(console)),
      connection_(std::make_shared<ConnectionLine>(console)),
      upload_(console) {
    // The placeholder entry is stored before the lookup, so further messages from the same dialog
    // do not start a second request; the lookup is tracked and so holds back queued lines until it
    // ends.
    incoming_->onUnknownDialog = [this](const std::string& dialogID) {
        dialogs_.remember(Json{{"id", dialogID}});  // asked once
        learnDialog(dialogID, [this, dialogID](bool found) {
            if (found) console_.line("   dialog [" + dialogID + "] is \"" + dialogs_.nameOf(dialogID) + "\"");
        });
    };
}

ChatClient::~ChatClient() = default;

const std::vector<ChatClient::Command>& ChatClient::commands() {
    // Built once; each entry gives the name, the usage line, the summary, the member handler and
    // whether a login is needed first.
    static const std::vector<Command> list = {
        {"login", "login <id> [name]", "log in as user <id> (the service creates the user)", &ChatClient::login, false},
        {"logout", "logout", "log out: the session, its keys and the cached dialogs are cleared", &ChatClient::logout,
         true},
        {"whoami", "whoami", "who is logged in, what is open, which service", &ChatClient::whoami, false},
        {"dialogs", "dialogs", "your dialogs (cached; fetched from the service when stale)", &ChatClient::listDialogs,
         true},
        {"create", "create <name> <member>...", "create a group dialog with these users and open it",
         &ChatClient::createDialog, true},
        {"open", "open <dialog>", "open a dialog by ID or name: send then talks in it", &ChatClient::openDialog, true},
        {"send", "send <text>", "send to the open dialog or channel", &ChatClient::send, true},
        {"send-to-user", "send-to-user <id> <text>", "send to one user directly", &ChatClient::sendToUser, true},
        {"join", "join <channel>", "join a public channel, show its recent messages and open it", &ChatClient::join,
         true},
        {"leave", "leave [channel]", "leave a public channel (default: the open one)", &ChatClient::leave, true},
        {"history", "history [channel]", "page back through a channel's older messages", &ChatClient::history, true},
        {"upload", "upload <file>", "upload a JPEG image or an MP4/M4V/MOV video; sent to the open conversation",
         &ChatClient::upload, true},
        {"online", "online [off]", "follow who is online (again: show the list; off: stop)", &ChatClient::online, true},
        {"help", "help", "this list", &ChatClient::help, false},
        {"quit", "quit", "wait for what is in flight, then end (the session stays for the next start)",
         &ChatClient::quit, false},
    };
    return list;
}

std::string ChatClient::commandSummary() {
    std::string text;
    for (const auto& command : commands()) {
        std::string usage = command.usage;
        // Pads short usages to 26 columns so the summaries line up; longer usages are left whole
        // and push their summary right.
        if (usage.size() < 26) usage.resize(26, ' ');
        text += "  " + usage + " " + command.summary + "\n";
    }
    return text;
}

void ChatClient::start() {
    // The sync delegate and connection observer are set before `initialize` is called.
    core().syncDelegate = incoming_;
    core().connectionObserver = connection_;
    // The callback reports a store failure but goes on: it sets `ready_` and runs any lines typed
    // while initialization was pending.
    core().initialize(settings_.appKey, settings_.appSecret, "palora_chat 1.0", [this](bool ok, OptionalError error) {
        if (!ok) console_.error("the local store did not open: " + describe(error));
        console_.line("PaloraCore " + core().coreVersion.value_or("?") + ", service " + settings_.baseURL +
                      ", data in " + core().configuration.dataDirectory.string());
        if (core().isLoggedIn()) {
            const std::string id = core().currentUserID().value_or("?");
            const std::string name = core().currentUserName().value_or("");
            console_.line("logged in as " + id + (name.empty() || name == id ? "" : " (" + name + ")") +
                          ", the session stored in the data directory");
        } else
            console_.line("not logged in: login <id> [name]");
        console_.line("type help for the commands");
        ready_ = true;
        runWaitingLines();
    });
}

// Lines are always queued first; `runWaitingLines` decides whether they run now.
void ChatClient::handle(const std::string& line) {
    waiting_.push_back(line);
    runWaitingLines();
}

void ChatClient::runWaitingLines() {
    // One command at a time, each after what the one before started has completed: output
    // follows the input's order, and a piped script behaves as typed.
    while (ready_ && inFlight_ == 0 && !quitting_ && !waiting_.empty()) {
        std::string line = std::move(waiting_.front());
        waiting_.pop_front();
        run(line);
    }
}

// End of input counts as a typed `quit`, so queued lines and work in flight finish before the
// client ends.
void ChatClient::inputEnded() { handle("quit"); }

void ChatClient::run(const std::string& line) {
    const ChatCommand command = ChatCommand::parse(line);
    // A blank line does nothing.
    if (command.name().empty()) return;
    for (const auto& entry : commands()) {
        if (command.name() != entry.name) continue;
        // Commands that need a session are refused before their handler runs.
        if (entry.needsLogin && !core().isLoggedIn()) {
            console_.error("not logged in: login <id> [name] first");
            return;
        }
        (this->*entry.handler)(command);
        return;
    }
    console_.error("unknown command " + command.name() + " (help lists them)");
}

// Counts the call as in flight from the moment it is wrapped. The wrapper must be invoked exactly
// once, or `inFlight_` never returns to zero and the queue stalls. Because the count drops before
// `completion` runs, a completion that starts another tracked call (as `join` does) raises it back
// to 1, so the next line waits for that call too.
template <class Completion>
auto ChatClient::tracked(Completion completion) {
    ++inFlight_;
    return [this, completion = std::move(completion)](auto&&... values) mutable {
        --inFlight_;
        completion(std::forward<decltype(values)>(values)...);
        runWaitingLines();
        finishWhenIdle();
    };
}

// Reached from `quit` and from every tracked completion; it acts only while quitting with nothing
// in flight.
void ChatClient::finishWhenIdle() {
    if (quitting_ && inFlight_ == 0) finish();
}

// `finished_` ensures "bye" and `onFinished` happen once, however many completions reach this.
void ChatClient::finish() {
    if (finished_) return;
    finished_ = true;
    console_.line("bye");
    if (onFinished) onFinished();
}

// No error object is reported as "no answer"; otherwise the description is followed by the error's
// code in parentheses.
std::string ChatClient::describe(const OptionalError& error) {
    if (!error) return "no answer";
    return error->localizedDescription() + " (code " + std::to_string(error->code()) + ")";
}

void ChatClient::help(const ChatCommand&) {
    console_.line("commands:");
    const std::string summary = commandSummary();
    std::size_t start = 0;
    // Prints the summary one line at a time; since each entry ends with a newline, the loop prints
    // every entry and nothing follows the last one.
    for (std::size_t end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1)
        console_.line(summary.substr(start, end - start));
}

void ChatClient::quit(const ChatCommand&) {
    // Lines run only once what earlier ones started has completed: nothing is in flight here
    // but what an incoming message started (a dialog looked up), which finishes it.
    quitting_ = true;
    finishWhenIdle();
}

void ChatClient::whoami(const ChatCommand&) {
    if (core().isLoggedIn()) {
        const std::string id = core().currentUserID().value_or("?");
        const std::string name = core().currentUserName().value_or("");
        console_.line("logged in as " + id + (name.empty() || name == id ? "" : " (" + name + ")"));
    } else {
        console_.line("not logged in");
    }
    console_.line("open: " + (open_ ? open_->describe() : std::string("nothing")));
    std::string channels;
    for (const auto& channel : joined_) channels += (channels.empty() ? "" : ", ") + channel;
    console_.line("joined channels: " + (channels.empty() ? std::string("none") : channels));
    console_.line("service: " + settings_.baseURL + " and " + settings_.chatURL);
    console_.line("data directory: " + core().configuration.dataDirectory.string());
}

// The rest of the line after the ID becomes the user name and is sent only when present.
void ChatClient::login(const ChatCommand& command) {
    if (command.arguments().empty()) {
        console_.error("usage: login <id> [name]");
        return;
    }
    const std::string id = command.arguments()[0];
    const std::string name = command.textAfter(1);
    Json user{{"id", id}};
    if (!name.empty()) user["user_name"] = name;
    // Success needs both no error and a session afterwards; an answer without a session is still
    // reported as a failed login.
    core().loginWithUserInfo(user, tracked([this, id, name](std::optional<Json>, OptionalError error) {
                                 if (error) {
                                     console_.error("login failed: " + describe(error));
                                     return;
                                 }
                                 if (!core().isLoggedIn()) {
                                     console_.error("login failed: the service gave no session");
                                     return;
                                 }
                                 console_.line("logged in as " + id + (name.empty() ? "" : " (" + name + ")"));
                             }));
}

// Clears every piece of client state tied to the session. `channels_` gets a fresh value by
// assignment, so the object handed to the incoming handler stays the same one.
void ChatClient::forgetSession() {
    open_.reset();
    joined_.clear();
    dialogs_.clear();
    channels_ = ChannelPositions();
    // The subscription ended with the session's connection: `online` asks again.
    onlineSubscribed_ = false;
}

void ChatClient::logout(const ChatCommand&) {
    // State is cleared only when the logout succeeds; on error the session and caches stay.
    core().logout(tracked([this](OptionalError error) {
        if (error) {
            console_.error("logout failed: " + describe(error));
            return;
        }
        forgetSession();
        console_.line("logged out");
    }));
}

// Every dialog in the answer is cached as it is printed; an error answer, a non-array answer and
// an empty list each get their own message.
void ChatClient::listDialogs(const ChatCommand&) {
    core().startRequest(
        "GET", "/dialogs", std::nullopt, tracked([this](std::optional<Json> value, OptionalError error) {
            if (error) {
                console_.error("dialogs: " + describe(error));
                return;
            }
            if (!value || !value->is_array() || value->empty()) {
                console_.line("no dialogs yet (create <name> <member>...)");
                return;
            }
            console_.line("dialogs (" + std::to_string(value->size()) + "):");
            for (const auto& dialog : *value) {
                dialogs_.remember(dialog);
                const std::string id = JsonText::member(dialog, "id");
                // The open dialog is marked with " * ", other dialogs get plain indentation.
                const bool isOpen = open_ && open_->kind == Conversation::Kind::dialog && open_->id == id;
                const auto muted = dialog.is_object() ? dialog.find("muted") : dialog.end();
                // A dialog counts as muted only when "muted" is present and is the boolean true.
                const bool isMuted =
                    dialog.is_object() && muted != dialog.end() && muted->is_boolean() && muted->get<bool>();
                console_.line(std::string(isOpen ? " * " : "   ") + "[" + id + "] \"" +
                              JsonText::member(dialog, "name") +
                              "\" members: " + joined(dialog.is_object() ? dialog.value("members", Json()) : Json()) +
                              (isMuted ? " (muted)" : ""));
            }
        }));
}

// The first argument is the dialog's name and every later one a member; at least one member is
// required.
void ChatClient::createDialog(const ChatCommand& command) {
    const auto& arguments = command.arguments();
    if (arguments.size() < 2) {
        console_.error("usage: create <name> <member>...");
        return;
    }
    Json members = Json::array();
    for (std::size_t i = 1; i < arguments.size(); ++i) members.push_back(arguments[i]);
    core().startRequest("POST", "/dialogs", Json{{"name", arguments[0]}, {"members", members}},
                        tracked([this](std::optional<Json> value, OptionalError error) {
                            if (error) {
                                console_.error("create failed: " + describe(error));
                                return;
                            }
                            // A dialog is opened only if the answer carries an ID.
                            const std::string id = value ? JsonText::member(*value, "id") : "";
                            if (id.empty()) {
                                console_.error("create: the service's answer names no dialog");
                                return;
                            }
                            dialogs_.remember(*value);
                            open_ = Conversation{Conversation::Kind::dialog, id, dialogs_.nameOf(id)};
                            console_.line("created " + open_->describe() + " with " +
                                          joined(value->value("members", Json())) + "; it is open");
                        }));
}

// Fetches one dialog and caches it. `then` is called on every outcome, with `found` false on an
// error or a non-object answer, and the error itself is printed here. The ID is encoded as a
// single path segment.
void ChatClient::learnDialog(const std::string& dialogID, std::function<void(bool)> then) {
    core().startRequest("GET", "/dialogs/" + PathSegment::encode(dialogID), std::nullopt,
                        tracked([this, dialogID, then](std::optional<Json> value, OptionalError error) {
                            const bool found = !error && value && value->is_object();
                            if (error) console_.error("dialog " + dialogID + ": " + describe(error));
                            if (found) dialogs_.remember(*value);
                            if (then) then(found);
                        }));
}

void ChatClient::openDialog(const ChatCommand& command) {
    if (command.arguments().empty()) {
        console_.error("usage: open <dialog>");
        return;
    }
    const std::string& wanted = command.arguments()[0];
    // Refuses a name that several cached dialogs share and that does not resolve to one.
    if (!dialogs_.resolve(wanted) && dialogs_.countNamed(wanted) > 1) {
        console_.error("several dialogs are named " + wanted + ": open one by its ID (dialogs lists them)");
        return;
    }
    // Unresolved text is tried as an ID; the service's answer decides whether the dialog exists
    // before it is opened.
    const std::string id = dialogs_.resolve(wanted).value_or(wanted);
    learnDialog(id, [this, id](bool found) {
        if (!found) {
            console_.error("no dialog " + id + " of yours (dialogs lists them)");
            return;
        }
        open_ = Conversation{Conversation::Kind::dialog, id, dialogs_.nameOf(id)};
        console_.line("open: " + open_->describe());
    });
}

// Adds the user's name when one is set; one tracked completion serves all three kinds of
// conversation, chosen by the switch below.
void ChatClient::sendMessage(const Conversation& to, Json message) {
    const std::string name = core().currentUserName().value_or("");
    if (!name.empty()) message["sender_name"] = name;
    auto done = tracked([this, to](std::optional<Json> value, OptionalError error) {
        if (error) {
            console_.error("send to " + to.describe() + " failed: " + describe(error));
            return;
        }
        const std::string id = value ? JsonText::member(*value, "id") : "";
        console_.line(">> sent to " + to.describe() + (id.empty() ? "" : " (message " + id + ")"));
    });
    switch (to.kind) {
        case Conversation::Kind::dialog: core().sendMessageToDialog(message, to.id, std::move(done)); break;
        case Conversation::Kind::user: core().sendMessageToUser(message, to.id, std::move(done)); break;
        case Conversation::Kind::channel: core().sendMessageToChannel(message, to.id, std::move(done)); break;
    }
}

void ChatClient::send(const ChatCommand& command) {
    const std::string text = command.textAfter(0);
    if (text.empty()) {
        console_.error("usage: send <text>");
        return;
    }
    if (!open_) {
        console_.error("nothing is open: open <dialog>, join <channel>, or send-to-user <id> <text>");
        return;
    }
    sendMessage(*open_, Json{{"text", text}});
}

void ChatClient::sendToUser(const ChatCommand& command) {
    const std::string text = command.textAfter(1);
    if (command.arguments().empty() || text.empty()) {
        console_.error("usage: send-to-user <id> <text>");
        return;
    }
    // A user conversation carries no display name.
    sendMessage(Conversation{Conversation::Kind::user, command.arguments()[0], ""}, Json{{"text", text}});
}

// An explicit argument wins, then the open channel; with neither, the error is printed here and
// callers just return.
std::optional<std::string> ChatClient::channelArgument(const ChatCommand& command) {
    if (!command.arguments().empty()) return command.arguments()[0];
    if (open_ && open_->kind == Conversation::Kind::channel) return open_->id;
    console_.error("no channel is open: name one (" + command.name() + " <channel>)");
    return std::nullopt;
}

void ChatClient::join(const ChatCommand& command) {
    if (command.arguments().empty()) {
        console_.error("usage: join <channel>");
        return;
    }
    const std::string channel = command.arguments()[0];
    // The join's completion opens the channel and then starts a second tracked request, so the
    // next line waits until the channel's messages have loaded as well.
    core().joinChannel(channel, tracked([this, channel](OptionalError error) {
                           if (error) {
                               console_.error("join " + channel + " failed: " + describe(error));
                               return;
                           }
                           joined_.insert(channel);
                           open_ = Conversation{Conversation::Kind::channel, channel, ""};
                           console_.line("joined channel " + channel + "; it is open");
                           // The channel's messages since the newest one held here; this also
                           // gives the library the channel's key, so later ones follow.
                           incoming_->beginReplay();
                           core().renewSessionForPublicChannel(
                               channel, true, tracked([this, channel](bool ok) {
                                   incoming_->endReplay();
                                   if (!ok) console_.error("channel " + channel + ": its messages did not load");
                               }));
                       }));
}

void ChatClient::leave(const ChatCommand& command) {
    const auto channel = channelArgument(command);
    if (!channel) return;
    // The channel name is copied into the completion.
    core().leaveChannel(*channel, tracked([this, channel = *channel](OptionalError error) {
        if (error) {
            console_.error("leave " + channel + " failed: " + describe(error));
            return;
        }
        joined_.erase(channel);
        // Closes the conversation only if the channel left is the open one.
        if (open_ && open_->kind == Conversation::Kind::channel && open_->id == channel) open_.reset();
        console_.line("left channel " + channel);
    }));
}

void ChatClient::history(const ChatCommand& command) {
    const auto channel = channelArgument(command);
    if (!channel) return;
    // Nothing here means either the beginning was reached or no message of the channel is held
    // yet; `reachedBeginning` tells the two apart.
    const auto from = channels_.historyStart(*channel);
    if (!from) {
        console_.line(channels_.reachedBeginning(*channel)
                          ? "channel " + *channel + ": no older messages"
                          : "channel " + *channel + ": no message held yet to page back from (join it first)");
        return;
    }
    console_.line("history of channel " + *channel + " before message " + *from + ":");
    incoming_->beginReplay();
    core().fetchHistoryMessagesFromPublicChannel(
        *channel, *from, tracked([this, channel = *channel](OptionalError error, std::optional<std::string> next) {
            // Replay mode ends before the error check, so a failed page does not leave it on.
            incoming_->endReplay();
            if (error) {
                console_.error("history of " + channel + ": " + describe(error));
                return;
            }
            // A missing next start marks the beginning, so a later `history` reports no older
            // messages.
            channels_.setHistoryStart(channel, next);
            console_.line(next ? "(history again for older ones)" : "(the beginning of channel " + channel + ")");
        }));
}

void ChatClient::upload(const ChatCommand& command) {
    // The whole rest of the line is the path, so it may contain spaces.
    const std::string path = command.textAfter(0);
    if (path.empty()) {
        console_.error("usage: upload <file>");
        return;
    }
    upload_.start(path, tracked([this](std::optional<MediaUpload::Result> result) {
                      // No result ends the command without output here.
                      if (!result) return;
                      console_.line("uploaded " + result->type + " " + result->fileName + " as " + result->publicID);
                      console_.line("   " + result->type + ": " + result->url);
                      console_.line("   thumbnail: " + result->thumbnail);
                      console_.line("   private: " + core().convertToPaloraPrivateResource(result->url));
                      if (!open_) {
                          console_.line("(nothing is open: not sent)");
                          return;
                      }
                      // The media message goes to the open conversation through `sendMessage`,
                      // whose own tracked call keeps the next line waiting until the send
                      // completes.
                      sendMessage(*open_, Json{{"text", result->type + " " + result->fileName},
                                               {"media",
                                                {{"type", result->type},
                                                 {"public_id", result->publicID},
                                                 {"url", result->url},
                                                 {"thumbnail", result->thumbnail}}}});
                  }));
}

void ChatClient::online(const ChatCommand& command) {
    // "off" unsubscribes and clears the flag, so a later `online` subscribes again.
    if (!command.arguments().empty() && command.arguments()[0] == "off") {
        core().unsubscribeToOlineUsers();
        onlineSubscribed_ = false;
        console_.line("online reports stopped");
        return;
    }
    // Already subscribed: this only shows the current list and does not subscribe a second time.
    if (onlineSubscribed_) {
        console_.line(presence_->describe());
        return;
    }
    onlineSubscribed_ = true;
    core().subscribeToOnlineUsers(presence_);
    console_.line("following online users; reports come as users connect and leave");
}

}  // namespace palora::examples
