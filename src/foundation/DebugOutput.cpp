#include "foundation/DebugOutput.hpp"

namespace palora {

namespace {
// Plain atomics of pointers: nothing here is destroyed at exit, so a thread that logs while
// the process ends still reads valid values.
std::atomic<const std::atomic<bool>*> enabledFlag{nullptr};
std::atomic<DebugOutput::ThreadTest> mainThreadTest{nullptr};
}  // namespace

void DebugOutput::follow(const std::atomic<bool>& enabled) noexcept { enabledFlag.store(&enabled); }

void DebugOutput::setMainThreadTest(ThreadTest test) noexcept { mainThreadTest.store(test); }

bool DebugOutput::enabled() noexcept {
    const auto* flag = enabledFlag.load();
    return flag && flag->load(std::memory_order_relaxed);
}

bool DebugOutput::onMainThread() noexcept {
    auto test = mainThreadTest.load();
    return test && test();
}

}  // namespace palora
