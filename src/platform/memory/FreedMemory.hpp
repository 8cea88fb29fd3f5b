#pragma once

#include <chrono>
#include <cstddef>

namespace palora {

/// Gives the memory that a large result left free back to the system. The C library's
/// allocator keeps freed memory for reuse, in one pool per thread that allocated it: a dialog
/// list parsed on the main thread and one read on the store's thread would otherwise both stay
/// resident after the application let go of them. Pages given back are faulted in again by
/// the next large result, so a result that its thread is likely to build again soon is given
/// back only once the client has been quiet for a moment.
///
/// Thread safety: returnToSystem() and returnToSystemAfter() may be called from any thread;
/// returnToSystemWhenQuiet() on the main queue only.
class FreedMemory {
public:
    /// Results of at least this many entries are worth a release afterwards; smaller ones
    /// leave too little behind to pay for the walk through the allocator's pools.
    static constexpr std::size_t largeResultEntries = 1000;
    /// How long returnToSystemWhenQuiet() waits for another large result.
    static constexpr std::chrono::seconds quietPeriod{2};

    /// Returns the free pages of every pool to the system (glibc's malloc_trim); does nothing
    /// with other C libraries.
    static void returnToSystem();
    /// returnToSystem() at once when `entries` is at least largeResultEntries: for a result
    /// whose pool the next large result will not come from.
    static void returnToSystemAfter(std::size_t entries);
    /// returnToSystem() after quietPeriod of the main queue's clock when `entries` is at least
    /// largeResultEntries and no other large result came meanwhile: for a result that the same
    /// thread may build again right away (the next one then reuses the pages).
    static void returnToSystemWhenQuiet(std::size_t entries);
};

}  // namespace palora
