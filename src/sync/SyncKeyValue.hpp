#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>

namespace palora {

/// How the sync protocol reads a key value that the service sent: keys are compared by their
/// numeric value and become channel and message IDs through their text form.
class SyncKeyValue {
public:
    /// The value of a number, or of a text that is a plain decimal number; none otherwise
    /// (also for values too large to compare and for NaN or infinities). Integers of up to 64
    /// bits are exact.
    static std::optional<long double> numeric(const Json& value);
    /// True when both have a numeric value and `newer`'s is strictly greater.
    static bool isGreater(const Json& newer, const Json& older);
    /// A text unchanged, an integer (also an integral floating value) in plain decimal, any
    /// other value as its JSON text.
    static std::string text(const Json& value);
};

}  // namespace palora
