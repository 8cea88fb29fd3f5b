/*
 * Turns a JSON dictionary into the service's URL-encoded parameter text. Each top-level key is
 * flattened recursively into "key=value" pieces, nesting objects as "[sub]" and arrays as "[]".
 * Keys and values are escaped through PercentEncoding, and the pieces are joined with "&".
 */
#include "platform/http/URLEncodedForm.hpp"

#include "platform/http/PercentEncoding.hpp"

#include <cmath>
#include <vector>

namespace palora {

namespace {

// The shortest decimal form that reads back as the same number, without the ".0" that JSON
// writing gives integral floating-point values: 1.0 is "1", 1e2 "100", -0.0 "-0".
std::string numberText(const Json& value) {
    // NaN and infinities get fixed words here because JSON writing has no text for them.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) return "nan";
        if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    }
    std::string text = value.dump();
    if (value.is_number_float() && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

// Appends one "key=value" piece per leaf of `value`. For example {"a": {"b": [1, true]}} yields
// "a%5Bb%5D%5B%5D=1" and "a%5Bb%5D%5B%5D=1" again for true. An empty object or array yields no
// piece at all.
void components(const std::string& key, const Json& value, std::vector<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [nestedKey, nested] : value.items()) components(key + "[" + nestedKey + "]", nested, out);
    } else if (value.is_array()) {
        for (const auto& nested : value) components(key + "[]", nested, out);
    } else if (value.is_boolean()) {
        out.push_back(URLEncodedForm::escape(key) + "=" + (value.get<bool>() ? "1" : "0"));
    } else if (value.is_string()) {
        out.push_back(URLEncodedForm::escape(key) + "=" + URLEncodedForm::escape(value.get_ref<const std::string&>()));
    } else if (value.is_null()) {
        // Null keeps its key with an empty value, so "k": null becomes "k=".
        out.push_back(URLEncodedForm::escape(key) + "=");
    } else {
        out.push_back(URLEncodedForm::escape(key) + "=" + URLEncodedForm::escape(numberText(value)));
    }
}

}  // namespace

// "/" and "?" are passed to the encoder as characters it leaves unescaped.
std::string URLEncodedForm::escape(std::string_view text) { return PercentEncoding::encode(text, "/?"); }

std::string URLEncodedForm::encode(const Json& parameters) {
    // Only a dictionary has keys to write, so any other JSON value gives no parameters.
    if (!parameters.is_object()) return {};
    std::vector<std::string> parts;
    // nlohmann::json keeps object keys sorted, which is the order the service expects.
    for (const auto& [key, value] : parameters.items()) components(key, value, parts);
    std::string out;
    // Joins the pieces, putting "&" only between them, so one piece has no separator and none
    // gives "".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '&';
        out += parts[i];
    }
    return out;
}

}  // namespace palora
