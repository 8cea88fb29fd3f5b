#pragma once

#include <PaloraCore/Json.hpp>

#include <string>
#include <string_view>

namespace palora {

/// The URL parameter encoding the service expects: keys sorted, nested dictionaries as
/// "key[sub]", arrays as "key[]", booleans as 1 and 0, and every character outside the
/// unreserved set (plus "/" and "?") percent-escaped, "[", "]", "&", "=" and "+" included.
/// Numbers are written in their shortest decimal form, integral ones without a fraction
/// ("1", "100", "-0", "1.5", "1e+300").
class URLEncodedForm {
public:
    /// "a=1&b%5B%5D=x" for {"a": 1, "b": ["x"]}. A non-dictionary gives the empty text.
    static std::string encode(const Json& parameters);
    static std::string escape(std::string_view text);
};

}  // namespace palora
