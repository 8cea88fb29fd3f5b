#pragma once

#include <chrono>
#include <functional>

namespace palora {

/// The wait before each reconnection attempt: `initial`, doubling per attempt, each wait
/// moved by up to ±`jitter` of itself at random and never more than `maximum`. Jitter keeps
/// many clients from coming back at the same instant after a server restart.
class SocketIOBackoff {
public:
    using duration = std::chrono::milliseconds;
    /// Returns a number in [0, 1).
    using RandomSource = std::function<double()>;

    explicit SocketIOBackoff(duration initial = std::chrono::seconds(1), duration maximum = std::chrono::seconds(5),
                             double jitter = 0.5, RandomSource random = {});

    /// The wait before the next attempt; counts the attempt.
    duration next();
    /// After a successful connection the next wait is `initial` again.
    void reset() { attempts_ = 0; }
    /// Attempts counted since the last reset.
    unsigned attempts() const { return attempts_; }

private:
    duration initial_;
    duration maximum_;
    double jitter_;
    RandomSource random_;
    unsigned attempts_ = 0;
};

}  // namespace palora
