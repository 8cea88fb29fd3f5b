/*
 * Builds and reads the SDK's errors: each carries a domain, a numeric code and a user-info map,
 * whose description and failure-reason entries feed localizedDescription and
 * localizedFailureReason.
 */
#include <PaloraCore/Error.hpp>

namespace palora {

Error::Error(std::string domain, long long code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

// With no message given, the description and the failure reason both become the code's fixed text.
Error Error::errorWithPLError(PLError plError) { return errorWithPLError(plError, std::string(toString(plError))); }

Error Error::errorWithPLError(PLError plError, std::string errorMessage) {
    return Error(kPaloraErrorDomain, rawValue(plError),
                 {{NSLocalizedDescriptionKey, std::move(errorMessage)},
                  {NSLocalizedFailureReasonErrorKey, std::string(toString(plError))}});
}

Error Error::plError(long long errorCode, std::optional<std::string> errorReason,
                     std::optional<std::string> errorDescription) {
    // Both texts are needed: if either is absent, neither is stored, and localizedDescription
    // falls back to the generic sentence.
    if (!errorReason || !errorDescription) return Error(kPaloraErrorDomain, errorCode);
    return Error(kPaloraErrorDomain, errorCode,
                 {{NSLocalizedDescriptionKey, std::move(*errorDescription)},
                  {NSLocalizedFailureReasonErrorKey, std::move(*errorReason)}});
}

std::string Error::localizedDescription() const {
    if (auto it = userInfo_.find(NSLocalizedDescriptionKey); it != userInfo_.end()) return it->second;
    // For code 90001 with no stored description, this reads "The operation couldn't be completed.
    // (<domain> error 90001.)".
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::optional<std::string> Error::localizedFailureReason() const {
    if (auto it = userInfo_.find(NSLocalizedFailureReasonErrorKey); it != userInfo_.end()) return it->second;
    return std::nullopt;
}

}  // namespace palora
