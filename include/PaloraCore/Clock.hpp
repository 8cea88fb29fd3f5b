#pragma once

#include <chrono>

namespace palora {

/// Source of time for the main queue's timers (steady time) and for dates (wall time).
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    using wall_time_point = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual wall_time_point wallNow() const = 0;
    /// A manual clock only moves when the main queue steps it (MainQueue::runFor).
    virtual bool isManual() const { return false; }
};

}  // namespace palora
