#include "platform/memory/FreedMemory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace palora {

void FreedMemory::returnToSystem() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void FreedMemory::returnToSystemAfter(std::size_t entries) {
    if (entries >= largeResultEntries) returnToSystem();
}

}  // namespace palora
