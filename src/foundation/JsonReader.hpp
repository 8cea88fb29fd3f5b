#pragma once

#include <PaloraCore/Json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// Reads JSON text that came from outside (a response, a socket payload). It never throws:
/// every failure (a syntax error, text that is not UTF-8, a number beyond the double range
/// such as 1e400) is an absent value with a description. Arrays and objects nested deeper
/// than `maximumDepth` are refused too, so that no later walk over the value (copying,
/// comparing, writing it out) can exhaust the stack.
class JsonReader {
public:
    static constexpr std::size_t maximumDepth = 512;

    /// The value of `text`, or none with the reason in `error` (when given).
    static std::optional<Json> read(std::string_view text, std::string* error = nullptr);
};

}  // namespace palora
