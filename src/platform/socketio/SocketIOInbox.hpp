#pragma once

#include "platform/socketio/SocketIOConnectionEvent.hpp"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace palora {

/// What a connection reports, on its way from the I/O thread to the main queue in batches.
///
/// A batch goes over once the I/O thread has decoded every frame it already holds: after an
/// event, a look at the inbox is queued behind the I/O handlers that are ready; while events
/// came in between two looks it looks again, and the first look that finds none new posts the
/// batch. A burst then costs the main thread one wake-up per read, not one per packet; a
/// steady stream goes over `longestBatch` events at a time at most. What arrives while a
/// batch waits on the main queue joins it. The order stays.
///
/// Thread safety: push() from any thread; events pushed from elsewhere than the I/O thread go
/// over at once.
class SocketIOInbox : public std::enable_shared_from_this<SocketIOInbox> {
public:
    /// Main queue: one batch, in the order pushed.
    using Deliver = std::function<void(std::vector<SocketIOConnectionEvent>)>;

    static constexpr std::size_t longestBatch = 256;

    /// `io` must outlive every look queued on it (the I/O thread's context does).
    static std::shared_ptr<SocketIOInbox> create(boost::asio::io_context& io, Deliver deliver);

    void push(SocketIOConnectionEvent event);

private:
    SocketIOInbox(boost::asio::io_context& io, Deliver deliver) : io_(io), deliver_(std::move(deliver)) {}
    void lookLater(std::uint64_t seen);
    void look(std::uint64_t seen);
    void postBatch();

    boost::asio::io_context& io_;
    const Deliver deliver_;
    std::mutex mutex_;
    std::vector<SocketIOConnectionEvent> events_;  // guarded by mutex_, as are the three below
    bool posted_ = false;                          // a batch waits on the main queue
    bool looking_ = false;                         // a look is queued on the I/O thread
    std::uint64_t arrived_ = 0;                    // events pushed so far
};

}  // namespace palora
