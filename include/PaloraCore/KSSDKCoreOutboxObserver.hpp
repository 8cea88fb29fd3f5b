#pragma once

#include <PaloraCore/OutboxMessage.hpp>

namespace palora {

/// Told of every change of a queued message's state: queued, sending, sent (with the message
/// as the service stored it), waiting to retry (with the error and the next attempt's time),
/// failed. Set it as KSSDKCore::outboxObserver (held weakly). Called on the main queue, from a
/// task of its own.
class KSSDKCoreOutboxObserver {
public:
    virtual ~KSSDKCoreOutboxObserver() = default;
    virtual void outboxMessageChanged(const OutboxMessage& message) = 0;
};

}  // namespace palora
