#pragma once

#include <PaloraCore/Clock.hpp>

namespace palora {

/// The system's steady and wall clocks.
class RealClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    wall_time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace palora
