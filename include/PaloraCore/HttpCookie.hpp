#pragma once

#include <optional>
#include <string>

namespace palora {

/// A session cookie (no expiry, not secure-only) for requests to one domain and path.
class HttpCookie {
public:
    struct Properties {
        std::string name;
        std::string value;
        std::string domain;
        std::string path;  ///< empty means "/"
        int version = 0;
    };

    /// None when the name is empty or not a cookie name, the value holds a character a
    /// cookie value cannot carry (controls, space, '"', ',', ';', '\'), the domain is empty or
    /// not a host name, or the path holds a control character or ';'.
    static std::optional<HttpCookie> create(Properties properties);

    const std::string& name() const { return properties_.name; }
    const std::string& value() const { return properties_.value; }
    const std::string& domain() const { return properties_.domain; }
    const std::string& path() const { return properties_.path; }
    int version() const { return properties_.version; }
    /// "name=value", as a Cookie header carries it.
    std::string headerValue() const { return properties_.name + "=" + properties_.value; }

private:
    explicit HttpCookie(Properties properties) : properties_(std::move(properties)) {}
    Properties properties_;
};

}  // namespace palora
