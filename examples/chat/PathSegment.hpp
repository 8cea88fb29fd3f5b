// A typed ID made into one segment of a request path: whatever it holds, it cannot reach
// another endpoint ("a/b" or "x?y" stay one segment).
#pragma once

#include <string>

namespace palora::examples {

class PathSegment {
public:
    /// Every byte but letters, digits and "-._~" percent-encoded.
    static std::string encode(const std::string& text);
};

}  // namespace palora::examples
