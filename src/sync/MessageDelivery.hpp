#pragma once

#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

#include "sync/DeliveredMessages.hpp"

#include <optional>
#include <string>
#include <vector>

namespace palora {

/// The one way messages reach the application's sync delegate: every path that brings
/// messages (a "/sync" page, a channel pull or renewal, an inline channel message, a history
/// page) hands its batch here, and each message reaches the delegate once per user in this
/// process, whichever paths brought it and however often (see DeliveredMessages).
///
/// Threads: main queue only.
class MessageDelivery {
public:
    static MessageDelivery& sharedInstance();

    /// Hands the messages of `batch` not delivered before to the sync delegate, in their
    /// order, in one call (an empty batch too); nothing when all were repeats or no delegate
    /// is set (they are then still counted as delivered). `batch` may be lent: it is the same when this returns.
    /// Returns how many were handed over.
    std::size_t deliver(std::vector<Json>& batch, MessageOrigin origin);
    /// Forgets what was delivered (the user logged out).
    void reset();

private:
    DeliveredMessages delivered_;
    std::optional<std::string> user_;
};

}  // namespace palora
