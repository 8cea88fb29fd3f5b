#pragma once

#include <atomic>

namespace palora {

/// What the debug lines need to know from the layers above the foundation: whether they are
/// on, and whether the calling thread is the main queue's. Those layers hand both in once
/// (the facade its flag, the main queue its thread test); until then the lines are off and
/// every thread counts as a background one.
///
/// Thread safety: every member may be called from any thread. What is handed in must live
/// until the process ends.
class DebugOutput {
public:
    using ThreadTest = bool (*)();

    static void follow(const std::atomic<bool>& enabled) noexcept;
    static void setMainThreadTest(ThreadTest test) noexcept;

    static bool enabled() noexcept;
    static bool onMainThread() noexcept;
};

}  // namespace palora
