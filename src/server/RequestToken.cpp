#include "server/RequestToken.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include "platform/token/JwtSigner.hpp"

#include <ctime>
#include <map>

namespace palora {

std::optional<std::string> RequestToken::make(const std::string& secret) {
    std::map<std::string, std::string> payload;
    payload["timestamp"] = std::to_string(static_cast<long long>(std::time(nullptr)));
    if (auto token = KSSDKCore::sharedInstance().paloraUserAccessToken()) payload["token"] = *token;
    return JwtSigner::signHS256(payload, secret);
}

}  // namespace palora
