#pragma once

#include <optional>
#include <string_view>

namespace palora {

/// The library's own error codes. Raw values are not in declaration order and have gaps.
enum class PLError : int {
    unknownError = 90000,
    invalidParams = 90001,
    sdkNotInitialized = 90002,
    userNotLoggedIn = 90003,
    dialogNotFound = 20005,
    userAlreadyLoggedIn = 90007,
    logoutWhenNotLoggedIn = 90009,
    serverError = 90500,
    userNotFound = 30001,
    requestIsTooFrequent = 91000,
};

/// The integer of the case.
constexpr int rawValue(PLError error) { return static_cast<int>(error); }

/// The case whose raw value is `value`, or none for any other integer.
std::optional<PLError> plErrorFromRawValue(long long value);

/// The message of the case.
std::string_view toString(PLError error);

}  // namespace palora
