/*
 * Masks secret values in JSON and header maps for debug output; both functions return masked
 * copies and leave their inputs as they are.
 */
#include "foundation/Redaction.hpp"

#include <algorithm>
#include <cctype>

namespace palora {

Json Redaction::json(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        // At any depth, a member named exactly "token" is masked whatever its value; the match is
        // case-sensitive, unlike the header test.
        for (const auto& [key, member] : value.items()) out[key] = (key == "token") ? Json(mask) : json(member);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& member : value) out.push_back(json(member));
        return out;
    }
    return value;
}

bool Redaction::isSecretHeader(const std::string& name) {
    std::string lower(name);
    // Lower-cased first, so "Authorization", "AUTHORIZATION" and "Token" all count as secret.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "authorization" || lower == "token";
}

std::map<std::string, std::string> Redaction::headers(const std::map<std::string, std::string>& headers) {
    auto out = headers;
    for (auto& [name, value] : out)
        if (isSecretHeader(name)) value = mask;
    return out;
}

}  // namespace palora
