/*
 * Percent-encodes a string byte by byte so that the result stays one path segment.
 */
#include "chat/PathSegment.hpp"

namespace palora::examples {

std::string PathSegment::encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        // The cast to unsigned char lets bytes above 0x7F index kHex by their real value: "/"
        // (0x2F) becomes "%2F" in upper-case hex, and each byte of a multi-byte UTF-8 character
        // gets its own triplet. An empty input gives an empty output.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace palora::examples
