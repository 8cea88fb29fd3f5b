#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace palora {

/// The main queue's descriptor: an epoll set over an eventfd (work handed over, a stop), a
/// timerfd (the next deadline, while a host loop drives the queue) and the descriptors of the
/// queue's sources. A host loop watches fd(); the queue's own run functions wait on it.
///
/// Thread safety: wake(), wakePending() and armTimer() may be called from any thread, wake()
/// also from a signal handler; the rest from the main thread.
class QueueDescriptor {
public:
    QueueDescriptor();
    ~QueueDescriptor();
    QueueDescriptor(const QueueDescriptor&) = delete;
    QueueDescriptor& operator=(const QueueDescriptor&) = delete;

    int fd() const { return epoll_; }

    /// Makes fd() readable until the next wait(). Async-signal-safe.
    void wake() noexcept;
    bool wakePending() const noexcept { return signalled_.load(); }
    /// Makes fd() readable at `deadline` (steady time); none disarms.
    void armTimer(std::optional<std::chrono::steady_clock::time_point> deadline);

    /// Watches `descriptor` for reading; wait() reports it by `tag`.
    void watch(int descriptor, void* tag);
    void unwatch(int descriptor);

    /// Waits up to `timeout` (zero: not at all) for anything to be ready, takes the wake-up
    /// and the timer's expiry, and leaves in `readable` the tags of the watched descriptors
    /// that are readable.
    void wait(std::chrono::milliseconds timeout, std::vector<void*>& readable);

private:
    int epoll_ = -1;
    int event_ = -1;
    int timer_ = -1;
    std::atomic<bool> signalled_{false};
};

}  // namespace palora
