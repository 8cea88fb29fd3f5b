#pragma once

#include <cstdint>
#include <vector>

namespace palora {

/// Raw bytes: a file's content, an encoded image, a video.
using Bytes = std::vector<std::uint8_t>;

}  // namespace palora
