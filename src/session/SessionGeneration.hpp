#pragma once

#include <cstdint>

namespace palora {

/// Numbers the sessions of the process: every logout starts a new one. A request remembers the
/// number it was started under; when its result arrives under another number, the user who
/// asked has gone, and the result must not reach the next user's cache, keys, receipts or
/// delegate.
///
/// Threads: main queue only.
class SessionGeneration {
public:
    static std::uint64_t current();
    static bool isCurrent(std::uint64_t generation) { return generation == current(); }
    /// Ends the current session (logout).
    static void advance();
};

}  // namespace palora
