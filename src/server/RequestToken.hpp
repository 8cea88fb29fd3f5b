#pragma once

#include <optional>
#include <string>

namespace palora {

/// The service's signed token: HS256 over {"timestamp": "<unix seconds>", "token": <the access
/// token, when there is one>}. The request token and the log collector's token differ only in
/// the key.
class RequestToken {
public:
    static std::optional<std::string> make(const std::string& secret);
};

}  // namespace palora
