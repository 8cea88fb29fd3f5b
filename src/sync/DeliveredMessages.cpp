/*
 * Filters repeats out of the messages delivered to the application. admit derives up to two
 * identities for a message, reports a repeat when any of them is already in seen_, and remembers
 * all of them. remember keeps seen_ and ring_ in step, so that at capacity the oldest identity
 * leaves the set as the new one enters.
 */
#include "sync/DeliveredMessages.hpp"

#include "sync/SyncKeyValue.hpp"

#include <functional>
#include <string_view>

namespace palora {

namespace {

// The kind letter and the NUL between the parts keep identities apart before hashing: an id "ab"
// hashes "iab\0", while a key "b" in conversation "a" hashes "ka\0b".
std::uint64_t hashOf(char kind, std::string_view a, std::string_view b = {}) {
    std::string text;
    text.reserve(a.size() + b.size() + 3);
    text += kind;
    text += a;
    text += '\0';
    text += b;
    return std::hash<std::string_view>{}(text);
}

// A member's value as text when it is a text or a number; empty otherwise.
std::string scalarText(const Json& message, const char* name) {
    auto it = message.find(name);
    if (it == message.end() || !(it->is_string() || it->is_number())) return {};
    return SyncKeyValue::text(*it);
}

// The conversation a message belongs to: its dialog, its channel, or the pair of users.
std::string conversationOf(const Json& message) {
    if (auto dialog = scalarText(message, "dialog_id"); !dialog.empty()) return "d:" + dialog;
    if (auto channel = scalarText(message, "channel_id"); !channel.empty()) return "c:" + channel;
    auto a = scalarText(message, "sender_id");
    auto b = scalarText(message, "recipient_id");
    if (a.empty() && b.empty()) return {};
    // The pair is sorted, so a message from A to B and a reply from B to A share one conversation.
    if (b < a) std::swap(a, b);
    return "u:" + a + '\0' + b;
}

}  // namespace

// A capacity of 0 becomes 1, so the modulo in remember never divides by zero.
DeliveredMessages::DeliveredMessages(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool DeliveredMessages::admit(const Json& message, const std::string& clientIDMember) {
    if (!message.is_object()) return true;
    std::uint64_t identities[3];
    std::size_t count = 0;
    if (auto id = scalarText(message, "id"); !id.empty()) {
        identities[count++] = hashOf('i', id);
    } else if (auto key = scalarText(message, "key"); !key.empty()) {
        identities[count++] = hashOf('k', conversationOf(message), key);
    }
    if (!clientIDMember.empty()) {
        auto clientID = message.find(clientIDMember);
        if (clientID != message.end() && clientID->is_string() && !clientID->get_ref<const std::string&>().empty())
            identities[count++] = hashOf('c', clientID->get_ref<const std::string&>());
    }
    bool repeat = false;
    for (std::size_t i = 0; i < count; ++i) repeat = repeat || seen_.count(identities[i]) > 0;
    // A repeat's other identities are remembered too: its next copy is known by any of them.
    for (std::size_t i = 0; i < count; ++i) remember(identities[i]);
    return !repeat;
}

void DeliveredMessages::remember(std::uint64_t identity) {
    if (!seen_.insert(identity).second) return;
    if (ring_.size() < capacity_) {
        ring_.push_back(identity);
        return;
    }
    // The ring is full and next_ points at the oldest entry. With capacity 2 holding [A, B],
    // remembering C drops A from seen_, stores C in its slot and moves next_ to 1.
    seen_.erase(ring_[next_]);
    ring_[next_] = identity;
    next_ = (next_ + 1) % capacity_;
}

void DeliveredMessages::clear() {
    ring_.clear();
    // shrink_to_fit and rehash(0) give back the storage itself, not only the contents.
    ring_.shrink_to_fit();
    next_ = 0;
    seen_.clear();
    seen_.rehash(0);
}

}  // namespace palora
