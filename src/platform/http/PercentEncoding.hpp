#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// Percent-escaping of URL components: everything outside the unreserved set
/// (letters, digits, "-", ".", "_", "~") and the characters in `alsoKeep` becomes %XX.
class PercentEncoding {
public:
    static std::string encode(std::string_view text, std::string_view alsoKeep = {});
    /// `text` as one path segment: encoded, and "." and ".." escaped whole, since URL
    /// normalisation would collapse them.
    static std::string pathSegment(std::string_view text);
    /// Every %XX turned back into its byte; none when a "%" is not followed by two hex digits.
    static std::optional<std::string> decode(std::string_view text);
    /// True when `text` is made only of unreserved characters and %XX escapes, as encode()
    /// writes it with nothing kept.
    static bool isFullyEncoded(std::string_view text);
};

}  // namespace palora
