/*
 * Builds compact HS256 JSON Web Tokens. The payload map is dumped as JSON; the fixed header and
 * that payload are each base64url-encoded and joined by a dot, and the result is the signing input
 * for OpenSSL's HMAC-SHA256. The MAC is base64url-encoded and appended after a second dot. An
 * oversized key, a payload the JSON library refuses to dump or a failing HMAC yields no token
 * rather than a partial one.
 */
#include "platform/token/JwtSigner.hpp"

#include <PaloraCore/Json.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>
#include <string_view>

namespace palora {

namespace {

// Encodes three bytes at a time into four characters of the URL-safe alphabet, then a one- or
// two-byte tail without '=' padding; for example "Ma" (0x4D 0x61) skips the loop, and v = 0x4D6100
// gives "TWE".
std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Writing i + 2 < size rather than i < size - 2 keeps inputs shorter than two bytes from
    // wrapping the unsigned subtraction.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
    }
    return out;  // unpadded, as JWS wants
}

}  // namespace

std::optional<std::string> JwtSigner::signHS256(const std::map<std::string, std::string>& payload,
                                                const std::string& secret) {
    // HMAC takes the key length as an int, so a longer secret is refused here instead of being
    // truncated by the cast below.
    if (secret.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    std::string payloadText;
    try {
        payloadText = Json(payload).dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    std::string signingInput = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payloadText);

    // A non-null pointer even for the empty key: a null key would mean "no key" to OpenSSL.
    static const unsigned char emptyKey[1] = {0};
    const void* key = secret.empty() ? static_cast<const void*>(emptyKey) : static_cast<const void*>(secret.data());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // On success macLength is the SHA-256 size, 32 bytes, which encodes to 43 characters.
    if (HMAC(EVP_sha256(), key, static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac,
             &macLength) == nullptr)
        return std::nullopt;
    signingInput += '.';
    signingInput += base64url(std::string_view(reinterpret_cast<const char*>(mac), macLength));
    return signingInput;
}

}  // namespace palora
