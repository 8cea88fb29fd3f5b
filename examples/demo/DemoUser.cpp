/*
 * Runs one demo user as a child process. A reader thread takes JSON commands line by line from
 * standard input and posts each to the main queue, where `perform` dispatches on its "op" to the
 * core library's shared instance and answers with one JSON line on standard output. The delegate
 * callbacks record messages, online counts and connection statuses into members that later
 * commands such as await, markRead, history and connectionStatuses read back. Waiting commands
 * poll through `when` on the main queue. "init" has to come first, since it applies the settings
 * and installs this object, which must be owned by a shared_ptr, as the library's delegate.
 */
#include "DemoUser.hpp"

#include "HttpsFetcher.hpp"

#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/NotificationCenter.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace palora::demo {
namespace {

using namespace std::chrono_literals;

// Gives replies a readable string even when the error is empty.
std::string describe(const OptionalError& error) { return error ? error->localizedDescription() : "no error"; }

// Ids may arrive as strings or numbers; a number becomes its JSON text so it compares equal to a
// string id, and anything else becomes empty, which callers treat as absent.
std::string text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return "";
}

/// A gradient with a fine pattern and a little noise: smooth enough to survive JPEG at full
/// quality nearly unchanged, busy enough to make a file worth a progress bar.
Image demoImage(int width, int height) {
    // Three bytes per pixel; the product is taken in size_t so large dimensions do not overflow
    // int, e.g. 64x48 gives 9216 bytes.
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // A fixed seed makes the image identical on every run, so the same bytes are uploaded each
    // time.
    std::uint32_t noise = 12345;
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top four bits give 0..15, so the jitter lies in -8..7.
            const int jitter = static_cast<int>(noise >> 28) - 8;
            // Red rises with x and green with y, e.g. x = 32 of width 64 gives 127 before jitter;
            // the clamp keeps the jittered value within a byte.
            pixels[at++] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + jitter, 0, 255));
            pixels[at++] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + jitter, 0, 255));
            // Blue alternates between 64 and 192 in 8-pixel squares, the fine pattern.
            pixels[at++] = static_cast<std::uint8_t>(std::clamp(((x / 8 + y / 8) % 2) * 128 + 64 + jitter, 0, 255));
        }
    }
    // Wider than 500 pixels: a scale that keeps it within the 500 points an upload allows.
    const double scale = std::max(1.0, width / 500.0);
    // For a width of 1200 the scale is 2.4; at 500 or less it stays 1.0.
    return *Image::fromPixels(width, height, Image::PixelFormat::rgb, std::move(pixels), scale);
}

/// Mean absolute difference per byte of two RGB images of one size; none otherwise.
std::optional<double> meanDifference(const Image& a, const Image& b) {
    // Any mismatch of size, format or buffer length gives none, and the empty check keeps the
    // division below from dividing by zero.
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || a.format() != b.format() ||
        a.pixels().size() != b.pixels().size() || a.pixels().empty())
        return std::nullopt;
    double total = 0;
    // Each channel byte counts on its own, e.g. bytes 10,20 against 12,17 give (2+3)/2 = 2.5.
    for (std::size_t i = 0; i < a.pixels().size(); ++i) total += std::abs(int(a.pixels()[i]) - int(b.pixels()[i]));
    return total / static_cast<double>(a.pixels().size());
}

}  // namespace

DemoUser::DemoUser(examples::ServiceSettings settings) : settings_(std::move(settings)) {}

// Steady-clock nanoseconds, monotonic within this process; answers divide differences by 1,000,000
// to report milliseconds.
std::int64_t DemoUser::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int DemoUser::run() {
    // Touched here first, so this thread is the queue's main thread.
    auto& queue = MainQueue::shared();
    // Standard input is read on a thread of its own; each line is handled on the main queue.
    std::thread reader([this] {
        std::string line;
        while (std::getline(std::cin, line)) MainQueue::shared().post([this, line] { handle(line); });
        // The end of input stops the queue, so run() below returns once the coordinator closes the
        // pipe.
        MainQueue::shared().stop();
    });
    // Handles posted work on this thread until it is stopped.
    queue.run();
    // In the shown code only the reader stops the queue, so it has left its loop by the time this
    // join runs.
    reader.join();
    // The socket closed at logout hands its last result over from the library's I/O thread:
    // let it land before the process ends, so that nothing is left in flight at exit.
    queue.runFor(std::chrono::milliseconds(500));
    return 0;
}

void DemoUser::write(const Json& line) {
    std::cout << line.dump() << std::endl;  // one line, flushed: the coordinator waits for it
}

// The failure shape; handle adds "op" to it like any other answer.
Json DemoUser::failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// Runs `then` right away when the condition already holds; otherwise it re-checks every 20 ms on
// the main queue with no deadline of its own, leaving the timeout to the coordinator.
void DemoUser::when(std::function<bool()> condition, std::function<void()> then) {
    if (condition()) return then();
    MainQueue::shared().postAfter(20ms, [this, condition = std::move(condition), then = std::move(then)]() mutable {
        when(std::move(condition), std::move(then));
    });
}

void DemoUser::handle(const std::string& line) {
    // Parsing without exceptions turns malformed input into a discarded value, which is not an
    // object and is reported as a failure instead of throwing.
    const Json command = Json::parse(line, nullptr, false);
    if (!command.is_object() || !command.contains("op")) return write(failure("not a command: " + line));
    const std::string op = command.value("op", "");
    // Every answer passes through here, so each carries its "op" for the coordinator to match, and
    // "ok" is true unless a failure already set it false.
    perform(command, [op](Json answer) {
        answer["op"] = op;
        if (!answer.contains("ok")) answer["ok"] = true;
        write(answer);
    });
}

// Every message is recorded with its arrival time, non-objects included, so received_ stays in
// arrival order for await, markRead and history.
void DemoUser::messagesReceived(const std::vector<Json>& messages) {
    auto& core = KSSDKCore::sharedInstance();
    const auto me = core.currentUserID();
    for (const auto& message : messages) {
        received_.push_back({message, now()});
        if (!message.is_object()) continue;
        const std::string id = text(message.value("id", Json()));
        const std::string channel = text(message.value("channel_id", Json()));
        // Keeps the newest id per channel, which lastReceivedMessageIDInChannel hands back.
        if (!channel.empty() && !id.empty()) lastChannelMessage_[channel] = id;
        // What a chat application does with a group message from someone else: acknowledge it.
        const std::string dialog = text(message.value("dialog_id", Json()));
        const std::string sender = text(message.value("sender_id", Json()));
        // Only dialog messages with an id, while someone is logged in, and from another sender get
        // a "received" receipt; a user's own messages are not acknowledged.
        if (!dialog.empty() && !id.empty() && me && sender != *me)
            core.postMessageReceipt(id, dialog, sender, "received");
    }
}

// None until some message of that channel has been received.
std::optional<std::string> DemoUser::lastReceivedMessageIDInChannel(const std::string& channelID) {
    auto last = lastChannelMessage_.find(channelID);
    if (last == lastChannelMessage_.end()) return std::nullopt;
    return last->second;
}

// Every count is appended, repeats included, and reported in full by unsubscribeOnline.
void DemoUser::onlineUserCountChanged(std::int64_t count) { onlineCounts_.push_back(count); }

void DemoUser::connectionStateChanged(const ConnectionState& state) {
    const std::string status(toString(state.status));
    // Consecutive repeats collapse, e.g. connected, connected, disconnected is kept as connected,
    // disconnected.
    if (connectionStatuses_.empty() || connectionStatuses_.back() != status) connectionStatuses_.push_back(status);
}

void DemoUser::perform(const Json& command, const Reply& reply) {
    auto& core = KSSDKCore::sharedInstance();
    const std::string op = command.value("op", "");
    // An error wins over a value; a missing value is sent as null.
    auto restReply = [reply](std::optional<Json> value, OptionalError error) {
        if (error) return reply(failure(describe(error)));
        reply(Json{{"value", value.value_or(Json())}});
    };
    // Success is an empty object, which handle completes with ok true.
    auto errorReply = [reply](OptionalError error) { reply(error ? failure(describe(error)) : Json::object()); };

    if (op == "init") {
        // The configuration must be applied before initialize reads it.
        settings_.applyTo(core.configuration);
        core.syncDelegate = shared_from_this();
        core.connectionObserver = shared_from_this();
        const auto started = now();
        core.initialize(settings_.appKey, settings_.appSecret, "palora-demo 1.0",
                        [reply, started, &core](bool ok, OptionalError error) {
                            if (!ok) return reply(failure(describe(error)));
                            // "ms" covers the time from the initialize call to its completion.
                            reply(Json{{"ms", (now() - started) / 1000000},
                                       {"version", core.coreVersion.value_or("?")},
                                       {"dataDirectory", core.configuration.dataDirectory.string()}});
                        });
    } else if (op == "login") {
        // A missing id or name is sent as an empty string.
        core.loginWithUserInfo(
            Json{{"id", command.value("id", "")}, {"user_name", command.value("name", "")}},
            [reply, &core](std::optional<Json>, OptionalError error) {
                if (error) return reply(failure(describe(error)));
                reply(Json{{"userID", core.currentUserID().value_or("")}, {"loggedIn", core.isLoggedIn()}});
            });
    } else if (op == "request") {
        // Parameters are passed only when the command has them; otherwise none.
        core.startRequest(command.value("method", "GET"), command.value("path", ""),
                          command.contains("parameters") ? std::optional<Json>(command["parameters"]) : std::nullopt,
                          restReply);
    } else if (op == "send") {
        const Json message{{"text", command.value("text", "")}};
        const std::string to = command.value("to", "");
        const std::string id = command.value("id", "");
        const auto started = now();
        // startedAt and storedAt are raw now() values, left for the coordinator to subtract.
        auto done = [reply, started](std::optional<Json> value, OptionalError error) {
            if (error) return reply(failure(describe(error)));
            reply(Json{{"startedAt", started}, {"storedAt", now()}, {"value", value.value_or(Json())}});
        };
        // Only the value "channel" selects a channel send; any other "to", empty included, sends
        // to the dialog whose id is given.
        if (to == "channel")
            core.sendMessageToChannel(message, id, done);
        else
            core.sendMessageToDialog(message, id, done);
    } else if (op == "await") {
        // The texts from other users, each with its first arrival; duplicates are counted.
        const Json texts = command.value("texts", Json::array());
        // Waits, without a deadline, until each wanted text has arrived from a sender other than
        // this user.
        when(
            [this, texts, &core] {
                const auto me = core.currentUserID();
                for (const auto& wanted : texts) {
                    const bool seen = std::any_of(received_.begin(), received_.end(), [&](const Arrival& arrival) {
                        return arrival.message.is_object() && arrival.message.value("text", Json()) == wanted &&
                               text(arrival.message.value("sender_id", Json())) != me.value_or("");
                    });
                    if (!seen) return false;
                }
                return true;
            },
            [this, texts, reply] {
                Json arrivals = Json::array();
                for (const auto& wanted : texts) {
                    Json first;
                    int copies = 0;
                    for (const auto& arrival : received_) {
                        // The copies count includes every stored message with that text, whatever
                        // its sender.
                        if (!arrival.message.is_object() || arrival.message.value("text", Json()) != wanted) continue;
                        // Since received_ is in arrival order, the first match is the earliest
                        // arrival.
                        if (copies++ == 0) first = {{"text", wanted}, {"at", arrival.at}, {"message", arrival.message}};
                    }
                    first["copies"] = copies;
                    arrivals.push_back(first);
                }
                reply(Json{{"arrivals", arrivals}});
            });
    } else if (op == "markRead") {
        // Posts "read" for every received dialog message from others, including those marked by an
        // earlier markRead; "marked" counts the posts.
        int marked = 0;
        for (const auto& arrival : received_) {
            const Json& message = arrival.message;
            if (!message.is_object() || !message.contains("dialog_id")) continue;
            const std::string sender = text(message.value("sender_id", Json()));
            if (sender == core.currentUserID().value_or("")) continue;
            core.postMessageReceipt(text(message.value("id", Json())), text(message["dialog_id"]), sender, "read");
            ++marked;
        }
        reply(Json{{"marked", marked}});
    } else if (op == "awaitReceiptsPosted") {
        const auto started = now();
        // Done only when both receipt queues are empty and no post is in flight.
        when([&core] { return core.receiveReceipts.empty() && core.readReceipts.empty() && !core.isPostingReceipts(); },
             [reply, started] {
                 reply(Json{{"ms", (now() - started) / 1000000}});
             });
    } else if (op == "joinChannel") {
        const std::string channel = command.value("channel", "");
        core.joinChannel(channel, [reply, channel, &core](OptionalError error) {
            if (error) return reply(failure(describe(error)));
            // Joined: load what the channel holds, which also starts following its announcements.
            core.renewSessionForPublicChannel(channel, true, [reply](bool loaded) {
                reply(loaded ? Json::object() : failure("the channel's messages could not be loaded"));
            });
        });
    } else if (op == "history") {
        // Messages the fetch delivers land in received_ after this index; only those appended by
        // the time the completion runs are listed.
        const std::size_t before = received_.size();
        core.fetchHistoryMessagesFromPublicChannel(
            command.value("channel", ""), command.value("from", ""),
            [this, before, reply](OptionalError error, std::optional<std::string> next) {
                if (error) return reply(failure(describe(error)));
                Json texts = Json::array();
                for (std::size_t i = before; i < received_.size(); ++i)
                    if (received_[i].message.is_object()) texts.push_back(received_[i].message.value("text", Json()));
                // "next" is null when there is no further page.
                reply(Json{{"texts", texts}, {"next", next ? Json(*next) : Json()}});
            });
    } else if (op == "leaveChannel") {
        core.leaveChannel(command.value("channel", ""), errorReply);
    } else if (op == "subscribeOnline") {
        core.subscribeToOnlineUsers(shared_from_this());
        reply(Json::object());
    } else if (op == "unsubscribeOnline") {
        // onlineCounts_ is never cleared in the shown code, so this reports every count since the
        // first subscription.
        core.unsubscribeToOlineUsers();
        reply(Json{{"counts", onlineCounts_}});
    } else if (op == "awaitOnline") {
        const std::string user = command.value("user", "");
        const bool present = command.value("present", true);
        // False until the library holds a list at all.
        auto listed = [&core, user] {
            if (!core.onlineUsers) return false;
            return std::any_of(core.onlineUsers->begin(), core.onlineUsers->end(), [&](const Json& entry) {
                return entry.is_object() && text(entry.value("id", Json())) == user;
            });
        };
        // With present false, this waits for the user to be missing from a list that exists.
        when([&core, listed, present] { return core.onlineUsers.has_value() && listed() == present; },
             [&core, reply] {
                 Json users = Json::array();
                 for (const auto& entry : *core.onlineUsers) users.push_back(text(entry.value("id", Json())));
                 reply(Json{{"count", core.onlineUsersCount()}, {"users", users}});
             });
    } else if (op == "connectionStatuses") {
        // What the connection went through since the last time it was asked.
        reply(Json{{"statuses", connectionStatuses_}});
        // Keeps the last status, so the next answer starts from the current state, e.g.
        // connecting, connected leaves connected.
        connectionStatuses_.erase(connectionStatuses_.begin(), connectionStatuses_.end() - 1);
    } else if (op == "background" || op == "foreground") {
        // Simulates an application moving to the background or back to the foreground through the
        // notification center.
        NotificationCenter::defaultCenter().post(op == "background" ? NotificationCenter::didEnterBackground
                                                                    : NotificationCenter::didBecomeActive);
        reply(Json::object());
    } else if (op == "upload") {
        upload(command, reply);
    } else if (op == "registerPush") {
        core.registerDeviceForPush(command.value("player", ""), command.value("token", ""),
                                   [reply, &core](OptionalError error) {
                                       if (error) return reply(failure(describe(error)));
                                       // The flag is read after the completion, once registration
                                       // has been recorded.
                                       reply(Json{{"registeredPush", core.registeredPush}});
                                   });
    } else if (op == "updateProfile") {
        core.updateUserInfo(core.currentUserID().value_or(""), Json{{"user_name", command.value("name", "")}},
                            [reply, &core](std::optional<Json> value, OptionalError error) {
                                if (error) return reply(failure(describe(error)));
                                // The name is stored once the completion has returned.
                                MainQueue::shared().post([reply, value, &core] {
                                    reply(Json{{"value", value.value_or(Json())},
                                               {"currentUserName", core.currentUserName().value_or("")}});
                                });
                            });
    } else if (op == "logout") {
        logout(reply);
    } else {
        reply(failure("unknown command " + op));
    }
}

void DemoUser::upload(const Json& command, const Reply& reply) {
    auto& core = KSSDKCore::sharedInstance();
    // Held by a shared_ptr so the image lives on until the completion compares it; the size
    // defaults to 64x48.
    auto image = std::make_shared<Image>(demoImage(command.value("width", 64), command.value("height", 48)));
    const auto started = now();
    core.uploadImage(
        *image,
        [this, image, started, reply](std::optional<std::string> publicID, OptionalError error) {
            // A missing id without an error becomes the failure "no error".
            if (error || !publicID) return reply(failure(describe(error)));
            Json answer = checkFetchedImage(*publicID, *image);
            // Timed from before the upload to after the fetch and comparison, so "uploadMs"
            // includes both.
            answer["uploadMs"] = (now() - started) / 1000000;
            reply(answer);
        },
        [](int percent) {
            // Progress lines carry "event" instead of "op" and come before the final answer.
            write(Json{{"event", "progress"}, {"percent", percent}});
        });
}

Json DemoUser::checkFetchedImage(const std::string& publicID, const Image& sent) const {
    auto& core = KSSDKCore::sharedInstance();
    Json answer{{"publicID", publicID},
                {"full", core.fullImage(publicID)},
                {"thumbnail", core.thumbnailImage(publicID)},
                {"private", core.convertToPaloraPrivateResource(core.fullImage(publicID))},
                {"pixels", std::to_string(sent.pixelWidth()) + "x" + std::to_string(sent.pixelHeight())}};
    // The media host delivers publicly: a plain GET, without the service's credentials.
    HttpsFetcher fetcher(settings_.caFile);
    // Full image first, then the thumbnail; the first failure replaces the whole answer.
    for (const char* which : {"full", "thumbnail"}) {
        std::string error;
        auto response = fetcher.perform({answer[which].get<std::string>(), "GET", {}}, "", error);
        if (!response) return failure(error);
        if (response->status != 200)
            return failure(std::string(which) + " image: HTTP " + std::to_string(response->status));
        auto fetched = Image::fromJPEG(response->body);
        if (!fetched) return failure(std::string(which) + " image: not a JPEG image");
        answer[std::string(which) + "Bytes"] = response->body.size();
        // Only the full image is compared pixel by pixel; the thumbnail only has to decode as
        // JPEG.
        if (std::string(which) == "full") {
            auto difference = meanDifference(*fetched, sent);
            if (!difference)
                return failure("the fetched image is " + std::to_string(fetched->pixelWidth()) + "x" +
                               std::to_string(fetched->pixelHeight()) + ", not the image sent");
            // JPEG at full quality changes a pixel by a step or two, never the picture.
            if (*difference > 4.0) return failure("the fetched image differs: " + std::to_string(*difference));
            answer["meanDifference"] = *difference;
        }
    }
    return answer;
}

std::optional<long long> DemoUser::cachedDialogCount() const {
    // Opens the library's own database file read-only, beside its other data.
    const auto file = KSSDKCore::sharedInstance().configuration.dataDirectory / "PaloraCore.sqlite";
    sqlite3* db = nullptr;
    std::optional<long long> count;
    // The count stays none if opening, preparing or stepping fails; finalizing or closing a null
    // handle does nothing in SQLite, so the cleanup runs on every path.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM KSDialog", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

void DemoUser::logout(const Reply& reply) {
    auto& core = KSSDKCore::sharedInstance();
    const std::string user = core.currentUserID().value_or("");
    // Taken before logout so the answer shows the cache had dialogs; -1 means it could not be
    // read.
    const auto cachedBefore = cachedDialogCount();
    core.logout([this, reply, user, cachedBefore, &core](OptionalError error) {
        if (error) return reply(failure(describe(error)));
        auto& defaults = UserDefaults::standard();
        // Cleared means logged out, no current user, the access token and this user's sync keys
        // gone from the defaults, and the dialog table readable and empty; value_or(-1) keeps an
        // unreadable database from passing as empty.
        auto cleared = [this, user, &core, &defaults] {
            return !core.isLoggedIn() && !core.currentUserID() &&
                   !defaults.object(KSSDKConstants::kPaloraAccessTokenKey) && !defaults.object("kSyncKeys_" + user) &&
                   !defaults.object("kPendingSyncKey_" + user) && cachedDialogCount().value_or(-1) == 0;
        };
        // The dialog cache is emptied by the store's own thread: looked at until it is.
        when(cleared, [reply, cachedBefore] { reply(Json{{"cachedBefore", cachedBefore.value_or(-1)}}); });
    });
}

}  // namespace palora::demo
