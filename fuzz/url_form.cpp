// The URL form encoder: any JSON value in, then read back by a decoder written here, apart
// from the encoder. The form keeps every scalar as text, so the pairs read back must be the
// pairs the value holds: "key[sub][]" names in the encoder's order (keys sorted), booleans as
// 1 and 0, null as the empty text, numbers as their JSON text, empty containers left out.
//
// Input: JSON text (anything that is not JSON is skipped).
#include "FuzzCheck.hpp"
#include "platform/http/URLEncodedForm.hpp"

#include <PaloraCore/Json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace palora;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // the encoder writes upper-case digits only
}

// Only unreserved characters, "/" and "?" stand for themselves; the rest must come as %XX.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
        if (!plain) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

Pairs decode(std::string_view form) {
    Pairs pairs;
    if (form.empty()) return pairs;
    for (;;) {
        const auto amp = form.find('&');
        const auto part = form.substr(0, amp);
        const auto eq = part.find('=');
        check(eq != std::string_view::npos);
        auto key = unescape(part.substr(0, eq));
        auto value = unescape(part.substr(eq + 1));
        check(key && value);
        pairs.emplace_back(std::move(*key), std::move(*value));
        if (amp == std::string_view::npos) break;
        form.remove_prefix(amp + 1);
    }
    return pairs;
}

void flatten(const std::string& name, const Json& value, Pairs& out) {
    switch (value.type()) {
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) flatten(name + "[" + it.key() + "]", *it, out);
            break;
        case Json::value_t::array:
            for (const auto& member : value) flatten(name + "[]", member, out);
            break;
        case Json::value_t::boolean: out.emplace_back(name, value.get<bool>() ? "1" : "0"); break;
        case Json::value_t::string: out.emplace_back(name, value.get<std::string>()); break;
        case Json::value_t::null: out.emplace_back(name, ""); break;
        default: out.emplace_back(name, value.dump()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    const std::string form = URLEncodedForm::encode(value);
    if (!value.is_object()) {
        check(form.empty());
        return 0;
    }
    Pairs expected;
    for (auto it = value.begin(); it != value.end(); ++it) flatten(it.key(), *it, expected);
    check(decode(form) == expected);
    return 0;
}
