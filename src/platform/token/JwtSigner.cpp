#include "platform/token/JwtSigner.hpp"

#include <jwt.h>

#include <cstdlib>
#include <memory>

namespace palora {

std::optional<std::string> JwtSigner::signHS256(const std::map<std::string, std::string>& payload,
                                                const std::string& secret) {
    jwt_t* raw = nullptr;
    if (jwt_new(&raw) != 0 || raw == nullptr) return std::nullopt;
    std::unique_ptr<jwt_t, decltype(&jwt_free)> token(raw, &jwt_free);
    for (const auto& [name, value] : payload)
        if (jwt_add_grant(token.get(), name.c_str(), value.c_str()) != 0) return std::nullopt;
    if (jwt_set_alg(token.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(secret.data()),
                    static_cast<int>(secret.size())) != 0)
        return std::nullopt;
    char* encoded = jwt_encode_str(token.get());
    if (encoded == nullptr) return std::nullopt;
    std::string result(encoded);
    std::free(encoded);
    return result;
}

}  // namespace palora
