#pragma once

#include <map>
#include <string>

namespace palora {

/// A prepared HTTP request: what an application hands to its own HTTP stack (a media player,
/// a download) to fetch a protected resource.
struct URLRequest {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
};

}  // namespace palora
