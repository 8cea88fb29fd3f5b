#pragma once

#include <PaloraCore/PLError.hpp>

#include <map>
#include <optional>
#include <string>

namespace palora {

/// Domain of every error the library makes.
inline constexpr const char* kPaloraErrorDomain = "PaloraError";
/// User-information key of the text shown to a user.
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
/// User-information key of the failure reason.
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

/// An error value: a domain, an integer code and user information with at most the
/// description and the failure reason. Errors travel in completions, never as exceptions. A
/// plain value: test it with `if (error)` on the OptionalError a completion receives, then read
/// its code (a PLError raw value, or the service's own code) and texts.
class Error {
public:
    using UserInfo = std::map<std::string, std::string>;

    Error(std::string domain, long long code, UserInfo userInfo = {});

    /// Code = the case's raw value; description and reason both the case's message.
    static Error errorWithPLError(PLError plError);
    /// Code = the case's raw value; description = `errorMessage`, reason = the case's message.
    static Error errorWithPLError(PLError plError, std::string errorMessage);
    /// With both texts: description and reason as given. With either missing: no user
    /// information at all.
    static Error plError(long long errorCode, std::optional<std::string> errorReason,
                         std::optional<std::string> errorDescription);

    const std::string& domain() const { return domain_; }
    long long code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    /// The description entry, or a default text naming the domain and code for a bare error.
    std::string localizedDescription() const;
    /// The reason entry, if any.
    std::optional<std::string> localizedFailureReason() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string domain_;
    long long code_;
    UserInfo userInfo_;
};

/// "An error or none", the shape every completion receives.
using OptionalError = std::optional<Error>;

}  // namespace palora
