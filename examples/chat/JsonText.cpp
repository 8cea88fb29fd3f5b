/*
 * Reads JSON members as text. Strings come back unchanged and numbers in their dumped form;
 * booleans, null, arrays, objects and missing members all give "".
 */
#include "chat/JsonText.hpp"

namespace palora::examples {

std::string JsonText::member(const Json& value, const char* key) {
    if (!value.is_object()) return "";
    const auto found = value.find(key);
    return found == value.end() ? "" : of(*found);
}

std::string JsonText::of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
    // A float keeps the library's own dump format, for example 1.5 becomes "1.5".
    if (value.is_number_float()) return value.dump();
    return "";
}

}  // namespace palora::examples
