#pragma once

#include <chrono>

namespace palora {

/// I/O served on the main thread itself, in the time the main queue would otherwise sleep.
/// A request that starts from one completion and ends in the next then costs no hand-over
/// between threads: the thread that waits for the network is the one that runs the queue.
class MainQueuePoller {
public:
    virtual ~MainQueuePoller() = default;

    /// Main thread: serves the I/O that is ready, waiting up to `timeout` for some (zero: no
    /// waiting). Returns early after interrupt(), and does not wait once it has delivered
    /// something (posted to the queue). Runs no application code.
    virtual void poll(std::chrono::milliseconds timeout) = 0;
    /// Any thread: makes the poll() in progress, or the next one, return at once.
    virtual void interrupt() = 0;
};

}  // namespace palora
