#include "server/RequestToken.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include "platform/token/JwtSigner.hpp"

#include <ctime>
#include <map>

namespace palora {

namespace {

// The last token made on this thread: every request in the same second with the same key and
// access token carries the same token, so it is signed once rather than per request.
struct LastToken {
    std::string secret;
    std::string timestamp;
    std::optional<std::string> accessToken;
    std::string token;
};

}  // namespace

std::optional<std::string> RequestToken::make(const std::string& secret) {
    thread_local LastToken last;
    std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    auto accessToken = KSSDKCore::sharedInstance().paloraUserAccessToken();
    if (!last.token.empty() && last.timestamp == timestamp && last.accessToken == accessToken && last.secret == secret)
        return last.token;

    std::map<std::string, std::string> payload;
    payload["timestamp"] = timestamp;
    if (accessToken) payload["token"] = *accessToken;
    auto token = JwtSigner::signHS256(payload, secret);
    if (token) last = LastToken{secret, std::move(timestamp), std::move(accessToken), *token};
    return token;
}

}  // namespace palora
