#pragma once

#include <PaloraCore/Json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace palora {

/// The messages already handed to the application, by identity: a message's "id"; the
/// conversation and "key" of one without an "id"; and the client message ID it carries (so a
/// message the service stored twice still counts once). A message with none of them cannot be
/// told apart and always counts as new.
///
/// It remembers the last `capacity` identities (a hash of each), so memory stays bounded
/// however long the process runs; a repeat older than that is let through.
///
/// Not thread-safe: the main queue uses it.
class DeliveredMessages {
public:
    static constexpr std::size_t defaultCapacity = 16384;

    explicit DeliveredMessages(std::size_t capacity = defaultCapacity);

    /// True, and remembered, when `message` was not seen before; false for a repeat.
    /// `clientIDMember` names the member that holds a client message ID (empty: none).
    bool admit(const Json& message, const std::string& clientIDMember);
    void clear();
    std::size_t size() const { return seen_.size(); }

private:
    void remember(std::uint64_t identity);

    std::size_t capacity_;
    std::vector<std::uint64_t> ring_;  // identities in the order remembered
    std::size_t next_ = 0;
    std::unordered_set<std::uint64_t> seen_;
};

}  // namespace palora
