#pragma once

#include <PaloraCore/Json.hpp>

#include <map>
#include <string>

namespace palora {

/// Hides secrets in what debug lines show: "token" members, and the Authorization and TOKEN
/// header values.
class Redaction {
public:
    static constexpr const char* mask = "<redacted>";
    static Json json(const Json& value);
    static std::map<std::string, std::string> headers(const std::map<std::string, std::string>& headers);
    static bool isSecretHeader(const std::string& name);
};

}  // namespace palora
