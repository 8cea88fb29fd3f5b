// The percent-encoder: any bytes, with any set of characters kept as they are, decode back to
// themselves, and only unreserved or kept characters appear unescaped.
//
// Input: the first byte says how many of the following bytes are the kept set; the rest is
// the text.
#include "FuzzCheck.hpp"
#include "platform/http/PercentEncoding.hpp"
#include "store/DialogReference.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace palora;

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view encoded, std::string_view kept) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            check(i + 2 < encoded.size());
            const int high = hexValue(encoded[i + 1]), low = hexValue(encoded[i + 2]);
            check(high >= 0 && low >= 0);
            out += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        check(unreserved(c) || (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos));
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t keptSize = data[0] % 8 < input.size() ? data[0] % 8 : input.size();
    const auto kept = input.substr(0, keptSize);
    const auto text = input.substr(keptSize);

    // A kept "%" would make the output ambiguous; no caller keeps it.
    if (kept.find('%') == std::string_view::npos) check(decode(PercentEncoding::encode(text, kept), kept) == text);

    // A dialog identifier becomes exactly one path segment and comes back from it unchanged.
    const DialogReference reference{std::string(text)};
    const auto& segment = reference.pathSegment();
    check(segment.find('/') == std::string::npos && segment != "." && segment != "..");
    check(DialogReference::fromPathSegment(segment).dialogID() == text);
    return 0;
}
