// The URL form encoder: any JSON value in, then read back by a decoder written here, apart
// from the encoder. The form keeps every scalar as text, so the pairs read back must be the
// pairs the value holds: "key[sub][]" names in the encoder's order (keys sorted), booleans as
// 1 and 0, null as the empty text, integers as their digits, other numbers as a decimal text
// that reads back as the same number, empty containers left out.
//
// Input: JSON text (anything that is not JSON is skipped).
#include "FuzzCheck.hpp"
#include "platform/http/URLEncodedForm.hpp"

#include <PaloraCore/Json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace palora;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A name and the value it must come back with (a number is compared by value).
struct Expected {
    std::string name;
    std::string text;
    const Json* number = nullptr;
};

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

void flatten(const std::string& name, const Json& value, std::vector<Expected>& out) {
    switch (value.type()) {
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) flatten(name + "[" + it.key() + "]", *it, out);
            break;
        case Json::value_t::array:
            for (const auto& member : value) flatten(name + "[]", member, out);
            break;
        case Json::value_t::boolean: out.push_back({name, value.get<bool>() ? "1" : "0"}); break;
        case Json::value_t::string: out.push_back({name, value.get<std::string>()}); break;
        case Json::value_t::null: out.push_back({name, ""}); break;
        default: out.push_back({name, value.dump(), &value}); break;
    }
}

bool sameValue(const std::string& text, const Expected& expected) {
    if (!expected.number || !expected.number->is_number_float()) return text == expected.text;
    // No ".0" tail, and the text reads back as the very same number (the sign of zero too).
    if (text.ends_with(".0")) return false;
    char* end = nullptr;
    const double read = std::strtod(text.c_str(), &end);
    const double number = expected.number->get<double>();
    return end == text.c_str() + text.size() && read == number && std::signbit(read) == std::signbit(number);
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
    std::vector<Expected> expected;
    for (auto it = value.begin(); it != value.end(); ++it) flatten(it.key(), *it, expected);
    const Pairs decoded = decode(form);
    check(decoded.size() == expected.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        check(decoded[i].first == expected[i].name);
        check(sameValue(decoded[i].second, expected[i]));
    }
    return 0;
}
