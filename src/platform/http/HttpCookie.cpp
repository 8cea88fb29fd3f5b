/*
 * Validates cookie properties before an HttpCookie is built: name, value, domain and path are each
 * checked character by character, and create() returns none if any check fails.
 */
#include <PaloraCore/HttpCookie.hpp>

#include <algorithm>
#include <string_view>

namespace palora {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 6265: a cookie name is an RFC 7230 token.
bool isName(std::string_view name) {
    // Space and tab count as separators, so a name such as "a b" is refused.
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    return !name.empty() && std::none_of(name.begin(), name.end(), [&](char c) {
        auto u = static_cast<unsigned char>(c);
        return isControl(u) || u >= 0x80 || separators.find(c) != std::string_view::npos;
    });
}

bool isValue(std::string_view value) {
    // An empty value passes because none_of holds on an empty range; non-ASCII bytes, blanks,
    // quotes, commas, semicolons and backslashes fail.
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return isControl(u) || u >= 0x80 || c == ' ' || c == '"' || c == ',' || c == ';' || c == '\\';
    });
}

bool isDomain(std::string_view domain) {
    // Only ASCII letters, digits and "-._:[]" pass, so both ".example.com" and "[::1]" are
    // accepted; an empty domain fails.
    return !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == ':' || c == '[' || c == ']';
    });
}

bool isPath(std::string_view path) {
    // Spaces and non-ASCII bytes are allowed here; only controls and ";" fail.
    return std::none_of(path.begin(), path.end(),
                        [](char c) { return isControl(static_cast<unsigned char>(c)) || c == ';'; });
}

}  // namespace

std::optional<HttpCookie> HttpCookie::create(Properties properties) {
    if (!isName(properties.name) || !isValue(properties.value) || !isDomain(properties.domain) ||
        !isPath(properties.path))
        return std::nullopt;
    // An empty path has already passed isPath and becomes the root.
    if (properties.path.empty()) properties.path = "/";
    return HttpCookie(std::move(properties));
}

}  // namespace palora
