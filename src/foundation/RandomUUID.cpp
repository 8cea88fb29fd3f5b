/*
 * Builds a random version 4 UUID text from 16 bytes of OpenSSL randomness, written as upper-case
 * hex.
 */
#include "foundation/RandomUUID.hpp"

#include <openssl/rand.h>

#include <random>

namespace palora {

std::string RandomUUID::make() {
    unsigned char bytes[16];
    // If OpenSSL cannot supply the bytes, std::random_device fills them instead, one truncated
    // value per byte.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace palora
