#pragma once

#include <optional>
#include <string>

namespace palora {

/// The parts of an absolute URL that the library looks at, as libcurl's URL parser reads them.
struct URLComponents {
    std::string scheme;  ///< lower case
    std::string host;    ///< empty when the URL has none
    std::string path;    ///< "/" at least

    /// None when `url` is not an absolute URL with a scheme.
    static std::optional<URLComponents> parse(const std::string& url);
};

}  // namespace palora
