// Reading members of JSON values that came from the network, which may hold anything.
#pragma once

#include <PaloraCore/Json.hpp>

#include <string>

namespace palora::examples {

class JsonText {
public:
    /// The text form of `value[key]`: a text as it is, a number in decimal; empty for anything
    /// else, a missing member, or a `value` that is not an object.
    static std::string member(const Json& value, const char* key);
    /// The text form of a value itself, as above.
    static std::string of(const Json& value);
};

}  // namespace palora::examples
