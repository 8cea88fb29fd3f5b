#pragma once

#include <PaloraCore/MainQueue.hpp>

#include <atomic>
#include <chrono>
#include <optional>

namespace palora {

/// I/O served on the main thread, in the time the main queue would otherwise sleep and
/// through the queue's descriptor: a request that starts from one completion and ends in the
/// next costs no hand-over between threads, and an application that drives the queue from
/// its own loop watches one descriptor for all of it.
class MainQueueSource {
public:
    virtual ~MainQueueSource() = default;

    /// A descriptor that is readable while process() has I/O to serve; -1 for none.
    virtual int descriptor() const = 0;
    /// Main thread: when process() must run at the latest (steady time), or none.
    virtual std::optional<std::chrono::steady_clock::time_point> deadline() const = 0;
    /// Main thread: serves what is ready without waiting. Runs no application code: what it
    /// completes is handed to the queue.
    virtual void process() = 0;

    /// True once attention was asked for and not yet taken; the queue takes it.
    bool takeAttention() noexcept { return attention_.exchange(false); }

protected:
    /// Any thread: process() is run soon although the descriptor may not say so (work handed
    /// over from another thread, or started outside the queue's own calls).
    void requestAttention() noexcept {
        attention_.store(true);
        if (auto* queue = queue_.load()) queue->wake();
    }

private:
    friend class MainQueue;
    std::atomic<bool> attention_{false};
    std::atomic<MainQueue*> queue_{nullptr};
};

}  // namespace palora
