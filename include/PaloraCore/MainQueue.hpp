#pragma once

#include <PaloraCore/Clock.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace palora {

class MainQueuePoller;
class Runtime;

/// The library's main queue: every piece of library state lives on it. Application calls,
/// REST completions, socket handlers, delegate calls and all timers run here; background
/// threads only post results back.
///
/// The application drives it from one thread (the "main thread") with run(), runFor() or
/// runUntil(). An idle queue sleeps until the next post or the next timer; timers are kept
/// in deadline order. The library's HTTP transfers are served on this thread while the queue
/// waits (and every few milliseconds while it is busy), so they only progress while one of
/// the run functions is running.
///
/// Thread safety: post() and postAfter() may be called from any thread. The run functions
/// must be called from one thread at a time.
class MainQueue {
public:
    using Task = std::function<void()>;
    using duration = Clock::duration;

    /// The process-wide queue. Its main thread is the thread that first touches it, until a
    /// run function is called from another thread.
    static MainQueue& shared();

    MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    /// Replaces the clock. Call before any timer is scheduled (tests install a ManualClock).
    void setClock(std::shared_ptr<Clock> clock);
    const Clock& clock() const;

    /// Runs `task` on the main thread, after what was posted before it.
    void post(Task task);
    /// Runs `task` once, when the clock reaches now + `delay`. Timers are never cancelled.
    void postAfter(duration delay, Task task);

    /// Runs until stop() is called.
    void run();
    /// Makes run() return after the task in progress. Any thread.
    void stop();
    /// Runs for `d` of the queue's clock. With a manual clock, virtual time is stepped from
    /// timer to timer (each runs with the clock at its deadline) up to now + `d`, without
    /// waiting in real time.
    void runFor(duration d);
    /// Runs until `done` holds or `timeout` of real time passes; returns `done()`. With a manual
    /// clock, virtual time stands still while posted work (network completions) still runs.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
    /// Runs what is ready now without waiting; returns the number of tasks run.
    std::size_t runPending();

    /// True on the thread that runs the queue.
    bool isMainThread() const;
    /// Number of timers not yet fired.
    std::size_t pendingTimerCount() const;

private:
    struct Timer {
        Clock::time_point deadline;
        std::uint64_t sequence;
        Task task;
    };
    struct Later {
        bool operator()(const Timer& a, const Timer& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };

    friend class Runtime;
    // Hands the queue's idle time to `poller` (null: sleep on the condition variable).
    void setPoller(MainQueuePoller* poller);
    bool runOne(std::unique_lock<std::mutex>& lock);
    void sleep(std::unique_lock<std::mutex>& lock, const Clock::time_point* until);
    void wakeUp(std::unique_lock<std::mutex>& lock);
    void becomeMainThread();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::priority_queue<Timer, std::vector<Timer>, Later> timers_;
    std::uint64_t nextSequence_ = 0;
    bool stopRequested_ = false;
    std::shared_ptr<Clock> clock_;
    std::atomic<std::thread::id> mainThread_;
    MainQueuePoller* poller_ = nullptr;
    bool sleeping_ = false;     // the main thread waits in the poller
    bool interrupted_ = false;  // and has been told to stop waiting
    std::chrono::steady_clock::time_point lastPolled_{};
};

}  // namespace palora
