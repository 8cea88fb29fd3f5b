/*
 * Percent-encodes and decodes URL components byte by byte: encode keeps unreserved characters and
 * the caller's extras and writes other bytes as uppercase %XX, decode reverses every escape and
 * rejects a cut-off or non-hex one, and isFullyEncoded checks text against encode's output with
 * nothing kept.
 */
#include "platform/http/PercentEncoding.hpp"

namespace palora {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string PercentEncoding::encode(std::string_view text, std::string_view alsoKeep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // A NUL byte is always escaped as %00, even when alsoKeep contains one.
        bool keep = isUnreserved(c) || (c != 0 && alsoKeep.find(static_cast<char>(c)) != std::string_view::npos);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // For byte 0xC3 the high nibble gives "C" and the low nibble "3"; UTF-8 "é" becomes
            // %C3%A9.
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string PercentEncoding::pathSegment(std::string_view text) {
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return encode(text);
}

std::optional<std::string> PercentEncoding::decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both i+1 and i+2 must lie inside the text, so "%4" or a trailing "%" returns none.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool PercentEncoding::isFullyEncoded(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isUnreserved(static_cast<unsigned char>(text[i]))) continue;
        // A lone "%" or a reserved character such as "/" or a space makes it false.
        if (text[i] != '%' || i + 2 >= text.size()) return false;
        if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        i += 2;
    }
    return true;
}

}  // namespace palora
