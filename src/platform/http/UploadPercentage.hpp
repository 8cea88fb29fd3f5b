#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace palora {

/// `written` x 100 / `expected` truncated toward zero, at most 100; none for a zero total.
inline std::optional<int> uploadPercentage(std::uint64_t written, std::uint64_t expected) {
    if (expected == 0) return std::nullopt;
    if (written >= expected) return 100;
    if (expected <= UINT64_MAX / 100) return static_cast<int>(written * 100 / expected);
    // Totals beyond 10^17 bytes: the product would overflow, so divide first.
    return static_cast<int>(std::min<std::uint64_t>(written / (expected / 100), 99));
}

}  // namespace palora
