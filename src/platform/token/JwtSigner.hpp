#pragma once

#include <map>
#include <optional>
#include <string>

namespace palora {

/// HS256 JSON Web Tokens in compact form (RFC 7519, 7515, 7518), signed with OpenSSL's HMAC.
/// Any key is accepted, the empty one included: an HMAC key may be empty.
class JwtSigner {
public:
    /// Signs a payload of text members with `secret`; none when the payload cannot be written
    /// as JSON (a member that is not UTF-8) or the HMAC fails.
    static std::optional<std::string> signHS256(const std::map<std::string, std::string>& payload,
                                                const std::string& secret);
};

}  // namespace palora
