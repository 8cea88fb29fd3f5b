/*
 * Keeps a clock that moves only through advance(): now() and wallNow() add the same atomic elapsed
 * tick count to start points fixed at construction.
 */
#include <PaloraCore/ManualClock.hpp>

namespace palora {

ManualClock::ManualClock(wall_time_point wallStart)
    : steadyStart_(std::chrono::steady_clock::now()), wallStart_(wallStart) {}

Clock::time_point ManualClock::now() const { return steadyStart_ + duration(elapsed_.load()); }

Clock::wall_time_point ManualClock::wallNow() const {
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(duration(elapsed_.load()));
}

void ManualClock::advance(duration by) {
    // Zero and negative steps are ignored, so time never runs backwards.
    if (by > duration::zero()) elapsed_.fetch_add(by.count());
}

}  // namespace palora
