/*
 * Gathers connection events under a mutex and posts them to the main queue in batches. A push from
 * another thread posts a batch at once; a push on the I/O thread queues a look, and look queues
 * itself again while the arrival count has moved since the last look. posted_ keeps at most one
 * batch waiting, and that batch swaps out everything gathered by the time it runs.
 */
#include "platform/socketio/SocketIOInbox.hpp"

#include <PaloraCore/MainQueue.hpp>

#include <boost/asio/post.hpp>

namespace palora {

std::shared_ptr<SocketIOInbox> SocketIOInbox::create(boost::asio::io_context& io, Deliver deliver) {
    return std::shared_ptr<SocketIOInbox>(new SocketIOInbox(io, std::move(deliver)));
}

void SocketIOInbox::push(SocketIOConnectionEvent event) {
    const bool onIOThread = io_.get_executor().running_in_this_thread();
    std::uint64_t arrived = 0;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        arrived = ++arrived_;
        // A waiting batch or a queued look will carry this event as well, so nothing new is
        // started.
        if (posted_ || looking_) return;
        (onIOThread ? looking_ : posted_) = true;
    }
    if (onIOThread) {
        // The first look always comes back once: the next frame's handler, if one is ready,
        // runs before it.
        lookLater(arrived - 1);
    } else {
        postBatch();
    }
}

void SocketIOInbox::lookLater(std::uint64_t seen) {
    boost::asio::post(io_, [self = shared_from_this(), seen] { self->look(seen); });
}

void SocketIOInbox::look(std::uint64_t seen) {
    std::uint64_t arrived = 0;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        // With longestBatch events waiting, the count is treated as unchanged, so 256 events post
        // even while more keep arriving.
        arrived = events_.size() >= longestBatch ? seen : arrived_;
        if (arrived == seen) {
            looking_ = false;
            // When a batch already waits on the main queue, it takes these events when it runs, so
            // no second batch is posted.
            post = !posted_ && !events_.empty();
            if (post) posted_ = true;
        }
    }
    if (arrived != seen) return lookLater(arrived);
    if (post) postBatch();
}

void SocketIOInbox::postBatch() {
    MainQueue::shared().post([self = shared_from_this()] {
        std::vector<SocketIOConnectionEvent> events;
        {
            std::lock_guard lock(self->mutex_);
            events.swap(self->events_);
            self->posted_ = false;
        }
        self->deliver_(std::move(events));
    });
}

}  // namespace palora
