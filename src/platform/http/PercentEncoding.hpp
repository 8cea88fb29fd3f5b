#pragma once

#include <string>
#include <string_view>

namespace palora {

/// Percent-escaping of URL components: everything outside the unreserved set
/// (letters, digits, "-", ".", "_", "~") and the characters in `alsoKeep` becomes %XX.
class PercentEncoding {
public:
    static std::string encode(std::string_view text, std::string_view alsoKeep = {});
};

}  // namespace palora
