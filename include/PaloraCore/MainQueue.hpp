#pragma once

#include <PaloraCore/Clock.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace palora {

class MainQueueSource;
class Runtime;
struct MainQueueState;

/// The library's main queue: every piece of library state lives on it. Application calls,
/// REST completions, socket handlers, delegate calls and all timers run here; background
/// threads only post results back.
///
/// The application drives it from one thread (the "main thread") in one of two ways:
///
/// - with the run functions: run(), runFor() or runUntil(). An idle queue sleeps until the
///   next post, the next timer or the next network event; the library's HTTP transfers are
///   served on this thread while the queue waits (and every few milliseconds while it is
///   busy), so they only progress while one of the run functions is running;
/// - from the application's own event loop (Qt, GLib, Asio, libuv, poll()): watch
///   descriptor() for reading, wait at most pollTimeout() milliseconds, and call dispatch()
///   when the descriptor is readable or the time-out has passed. dispatch() never blocks. An
///   idle queue makes the descriptor readable only for its own timers.
///
/// The two may be mixed, one call at a time.
///
/// Thread safety: post(), postAfter() and stop() may be called from any thread; stop() also
/// from a signal handler. The run functions, dispatch(), descriptor() and pollTimeout() must
/// be called from the main thread, one at a time.
class MainQueue {
public:
    using Task = std::function<void()>;
    using duration = Clock::duration;

    /// The process-wide queue. Its main thread is the thread that first touches it, until a
    /// run function (or dispatch()) is called from another thread.
    static MainQueue& shared();

    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    /// Replaces the clock. Call before any timer is scheduled (tests install a ManualClock).
    /// With a manual clock, timers fire only in runFor(), never through the descriptor.
    void setClock(std::shared_ptr<Clock> clock);
    const Clock& clock() const;

    /// Runs `task` on the main thread, after what was posted before it.
    void post(Task task);
    /// Runs `task` once, when the clock reaches now + `delay`. Timers are never cancelled.
    void postAfter(duration delay, Task task);

    /// Runs until stop() is called.
    void run();
    /// Makes run() return after the task in progress, and a runUntil() or runFor() in
    /// progress too. Any thread, and async-signal-safe: it sets a flag and writes to the
    /// queue's descriptor, nothing else.
    void stop() noexcept;
    /// Runs for `d` of the queue's clock. With a manual clock, virtual time is stepped from
    /// timer to timer (each runs with the clock at its deadline) up to now + `d`, without
    /// waiting in real time.
    void runFor(duration d);
    /// Runs until `done` holds, `timeout` of real time passes or stop() is called; returns
    /// `done()`. With a manual clock, virtual time stands still while posted work (network
    /// completions) still runs.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);
    /// Runs what is ready now without waiting, also what the tasks post meanwhile; returns
    /// the number of tasks run.
    std::size_t runPending();

    /// A descriptor (epoll) that is readable whenever the queue needs attention: a task posted
    /// from any thread, a timer due, a network transfer's socket ready or its time-out due.
    /// The queue owns it; it stays the same for the queue's life. Watch it for reading only.
    int descriptor();
    /// Milliseconds until the queue needs attention even if the descriptor stays quiet: 0 when
    /// something is ready now, -1 when only the descriptor can tell (as poll() takes it).
    int pollTimeout();
    /// Does what is ready without blocking: serves the network transfers that are ready, runs
    /// the tasks that were ready when it was called and the timers that are due. Work posted
    /// meanwhile is left for the next call, and keeps the descriptor readable. Returns the
    /// number of tasks run.
    std::size_t dispatch();

    /// True on the thread that runs the queue.
    bool isMainThread() const;
    /// Number of timers not yet fired.
    std::size_t pendingTimerCount() const;

private:
    friend class Runtime;
    friend class MainQueueSource;

    // Serves `source` on the main thread: its descriptor is watched with the queue's, its
    // deadline counts as a timer.
    void addSource(MainQueueSource& source);
    void removeSource(MainQueueSource& source);
    // Any thread: the main thread looks at the queue (and every source asking for it) soon.
    void wake() noexcept;

    std::unique_ptr<MainQueueState> state_;
};

}  // namespace palora
