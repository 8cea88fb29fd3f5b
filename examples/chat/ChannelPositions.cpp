/*
 * Tracks, for each channel, the numerically or textually smallest and largest message ID seen and
 * whether history paging has reached the channel's start. `record` widens the range with each
 * arriving message, `setHistoryStart` moves the oldest back or marks the beginning, and the
 * queries return nothing for an unknown or empty channel.
 */
#include "chat/ChannelPositions.hpp"

#include <algorithm>

namespace palora::examples {
namespace {

// At most 18 digits, so `std::stoll` cannot overflow; an empty string or any non-digit character
// fails.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() < 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Example: "9" and "10" compare as numbers, so "9" is before "10", though as text "10" < "9"; if
// either side is not a number, plain string order decides.
bool ChannelPositions::isBefore(const std::string& a, const std::string& b) {
    if (isNumber(a) && isNumber(b)) return std::stoll(a) < std::stoll(b);
    return a < b;
}

void ChannelPositions::record(const std::string& channelID, const std::string& messageID) {
    if (messageID.empty()) return;
    // `operator[]` creates an empty range for a channel seen for the first time.
    auto& range = channels_[channelID];
    // An empty field takes the first ID; after that the range only widens, and an ID already
    // inside it changes nothing.
    if (range.newest.empty() || isBefore(range.newest, messageID)) range.newest = messageID;
    if (range.oldest.empty() || isBefore(messageID, range.oldest)) range.oldest = messageID;
}

void ChannelPositions::setHistoryStart(const std::string& channelID, std::optional<std::string> messageID) {
    auto& range = channels_[channelID];
    // No next page: the oldest ID stays as it is, and `historyStart` reports nothing from now on.
    if (!messageID) {
        range.atBeginning = true;
        return;
    }
    // The oldest ID only ever moves earlier, never later.
    if (range.oldest.empty() || isBefore(*messageID, range.oldest)) range.oldest = *messageID;
}

std::optional<std::string> ChannelPositions::newest(const std::string& channelID) const {
    const auto found = channels_.find(channelID);
    if (found == channels_.end() || found->second.newest.empty()) return std::nullopt;
    return found->second.newest;
}

std::optional<std::string> ChannelPositions::historyStart(const std::string& channelID) const {
    const auto found = channels_.find(channelID);
    // Once the beginning is marked, no start is returned even though `oldest` is still held.
    if (found == channels_.end() || found->second.oldest.empty() || found->second.atBeginning) return std::nullopt;
    return found->second.oldest;
}

bool ChannelPositions::reachedBeginning(const std::string& channelID) const {
    const auto found = channels_.find(channelID);
    return found != channels_.end() && found->second.atBeginning;
}

}  // namespace palora::examples
