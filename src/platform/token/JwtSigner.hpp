#pragma once

#include <map>
#include <optional>
#include <string>

namespace palora {

/// HS256 JSON Web Tokens (compact form) over libjwt.
class JwtSigner {
public:
    /// Signs a payload of text members with `secret`; none when the token cannot be made
    /// (libjwt refuses an empty key).
    static std::optional<std::string> signHS256(const std::map<std::string, std::string>& payload,
                                                const std::string& secret);
};

}  // namespace palora
