#include "platform/memory/FreedMemory.hpp"

#include <PaloraCore/MainQueue.hpp>

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace palora {

namespace {
// Main queue only: the last quiet release asked for; an earlier one that sees a later one
// asked for does nothing.
std::uint64_t lastQuietRelease = 0;
}  // namespace

void FreedMemory::returnToSystem() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void FreedMemory::returnToSystemAfter(std::size_t entries) {
    if (entries >= largeResultEntries) returnToSystem();
}

void FreedMemory::returnToSystemWhenQuiet(std::size_t entries) {
    if (entries < largeResultEntries) return;
    const std::uint64_t release = ++lastQuietRelease;
    MainQueue::shared().postAfter(quietPeriod, [release] {
        if (release == lastQuietRelease) returnToSystem();
    });
}

}  // namespace palora
