#pragma once

#include <PaloraCore/Clock.hpp>

#include <atomic>

namespace palora {

/// A clock for tests: time stands still until it is advanced, normally by
/// MainQueue::runFor, which steps it from timer to timer.
/// Thread safety: now() and wallNow() may be read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(wall_time_point wallStart = std::chrono::system_clock::now());

    time_point now() const override;
    wall_time_point wallNow() const override;
    bool isManual() const override { return true; }

    /// Moves both steady and wall time forward by `by` (never backwards).
    void advance(duration by);

private:
    const time_point steadyStart_;
    const wall_time_point wallStart_;
    std::atomic<duration::rep> elapsed_{0};
};

}  // namespace palora
