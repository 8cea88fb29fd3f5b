#include "platform/http/URLEncodedForm.hpp"

#include "platform/http/PercentEncoding.hpp"

#include <vector>

namespace palora {

namespace {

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
        out.push_back(URLEncodedForm::escape(key) + "=");
    } else {
        out.push_back(URLEncodedForm::escape(key) + "=" + URLEncodedForm::escape(value.dump()));
    }
}

}  // namespace

std::string URLEncodedForm::escape(std::string_view text) { return PercentEncoding::encode(text, "/?"); }

std::string URLEncodedForm::encode(const Json& parameters) {
    if (!parameters.is_object()) return {};
    std::vector<std::string> parts;
    // nlohmann::json keeps object keys sorted, which is the order the service expects.
    for (const auto& [key, value] : parameters.items()) components(key, value, parts);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '&';
        out += parts[i];
    }
    return out;
}

}  // namespace palora
