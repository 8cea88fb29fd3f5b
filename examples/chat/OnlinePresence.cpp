/*
 * Turns the library's online-user report into one console line. The observer callback ignores its
 * count and only posts the printing to the main queue, where describe reads both the count and the
 * list from the shared core.
 */
#include "chat/OnlinePresence.hpp"

#include "chat/ChatConsole.hpp"
#include "chat/JsonText.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

namespace palora::examples {

void OnlinePresence::onlineUserCountChanged(std::int64_t) {
    // The count is set before the list of the same report: print once both are in.
    MainQueue::shared().post([this] { console_.line(describe()); });
}

std::string OnlinePresence::describe() const {
    const auto& core = KSSDKCore::sharedInstance();
    const auto count = core.onlineUsersCount();
    std::string text = "online: " + std::to_string(count) + (count == 1 ? " user" : " users");
    // With no list held yet, only the count is shown.
    if (!core.onlineUsers) return text;
    std::string names;
    for (const auto& user : *core.onlineUsers) {
        // Each entry is the user's "id", or the user's whole JSON text when there is none, with
        // the name added only when it differs. For example {"id":"bob","user_name":"Bob"} gives
        // "bob (Bob)", while a name equal to the ID is not repeated.
        std::string entry = JsonText::member(user, "id");
        if (entry.empty()) entry = JsonText::of(user);
        const std::string name = JsonText::member(user, "user_name");
        if (!name.empty() && name != entry) entry += " (" + name + ")";
        if (entry.empty()) continue;
        names += (names.empty() ? "" : ", ") + entry;
    }
    return names.empty() ? text : text + ": " + names;
}

}  // namespace palora::examples
