/*
 * Receives messages from the library as its sync delegate and prints each one with the time, the
 * sender and where it was sent. Channel messages also update ChannelPositions, which is what
 * lastReceivedMessageIDInChannel answers from. Dialogs missing from DialogDirectory are reported
 * through onUnknownDialog. The user's own messages are left out unless a replay is running.
 */
#include "chat/IncomingMessages.hpp"

#include "chat/ChannelPositions.hpp"
#include "chat/ChatConsole.hpp"
#include "chat/DialogDirectory.hpp"
#include "chat/JsonText.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include <ctime>

namespace palora::examples {
namespace {

std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct instead of shared static storage.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

IncomingMessages::IncomingMessages(ChatConsole& console, DialogDirectory& dialogs, ChannelPositions& channels)
    : console_(console), dialogs_(dialogs), channels_(channels) {}

void IncomingMessages::messagesReceived(const std::vector<Json>& messages) {
    for (const auto& message : messages) {
        // Entries that are not JSON objects are skipped without a line.
        if (message.is_object()) print(message);
    }
}

std::optional<std::string> IncomingMessages::lastReceivedMessageIDInChannel(const std::string& channelID) {
    return channels_.newest(channelID);
}

void IncomingMessages::print(const Json& message) {
    const std::string type = JsonText::member(message, "type");
    const std::string channelID = JsonText::member(message, "channel_id");
    const std::string dialogID = JsonText::member(message, "dialog_id");
    const std::string sender = JsonText::member(message, "sender_id");
    // A message counts as a channel message when its type is "c", or when it has no type but has a
    // channel_id.
    if (type == "c" || (type.empty() && !channelID.empty()))
        channels_.record(channelID, JsonText::member(message, "id"));

    const auto me = KSSDKCore::sharedInstance().currentUserID();
    const bool mine = me && *me == sender;
    // This check comes after the channel position is recorded, so the user's own messages still
    // advance it. While replays_ is above zero, own messages of any kind print.
    if (mine && replays_ == 0) return;

    std::string where;
    if (type == "c" || (type.empty() && !channelID.empty())) {
        where = "in channel " + channelID;
    } else if (type == "i" || (type.empty() && dialogID.empty())) {
        where = mine ? "to " + JsonText::member(message, "recipient_id") : "to you";
    } else {
        const std::string name = dialogs_.nameOf(dialogID);
        where = name.empty() ? "in dialog [" + dialogID + "]" : "in dialog \"" + name + "\" [" + dialogID + "]";
        // This fires for every message in the dialog until the directory learns it, so several
        // messages in a row can report the same ID.
        if (!dialogs_.knows(dialogID) && !dialogID.empty() && onUnknownDialog) onUnknownDialog(dialogID);
    }
    std::string who = mine ? "you" : sender;
    const std::string senderName = JsonText::member(message, "sender_name");
    // The sender's name is added only when it adds something beyond the ID.
    if (!mine && !senderName.empty() && senderName != sender) who += " (" + senderName + ")";

    console_.line("<< [" + clockTime() + "] " + who + " " + where + ": " + JsonText::member(message, "text"));
    const auto media = message.find("media");
    // The media lines appear only for a media object; a message with an empty text still prints
    // its first line.
    if (media != message.end() && media->is_object()) {
        console_.line("   " + JsonText::member(*media, "type") + ": " + JsonText::member(*media, "url"));
        const std::string thumbnail = JsonText::member(*media, "thumbnail");
        if (!thumbnail.empty()) console_.line("   thumbnail: " + thumbnail);
    }
}

}  // namespace palora::examples
