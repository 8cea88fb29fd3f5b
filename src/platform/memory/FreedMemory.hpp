#pragma once

#include <cstddef>

namespace palora {

/// Gives the memory that a large result left free back to the system. The C library's
/// allocator keeps freed memory for reuse, in one pool per thread that allocated it: a dialog
/// list parsed on the HTTP thread and one read on the store's thread would otherwise both stay
/// resident after the application let go of them.
///
/// Thread safety: may be called from any thread.
class FreedMemory {
public:
    /// Results of at least this many entries are worth a release afterwards; smaller ones
    /// leave too little behind to pay for the walk through the allocator's pools.
    static constexpr std::size_t largeResultEntries = 1000;

    /// Returns the free pages of every pool to the system (glibc's malloc_trim); does nothing
    /// with other C libraries.
    static void returnToSystem();
    /// returnToSystem() when `entries` is at least largeResultEntries.
    static void returnToSystemAfter(std::size_t entries);
};

}  // namespace palora
