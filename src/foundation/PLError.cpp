/*
 * Maps SDK error codes between their raw numbers and the PLError enumeration, and gives each
 * enumerator its default message.
 */
#include <PaloraCore/PLError.hpp>

namespace palora {

std::optional<PLError> plErrorFromRawValue(long long value) {
    // The numbers are not one range: most are in the 90000s, but dialogNotFound is 20005 and
    // userNotFound is 30001. Any unlisted number, including an unlisted server code, gives no
    // value, so callers must handle that case.
    switch (value) {
        case 90000: return PLError::unknownError;
        case 90001: return PLError::invalidParams;
        case 90002: return PLError::sdkNotInitialized;
        case 90003: return PLError::userNotLoggedIn;
        case 20005: return PLError::dialogNotFound;
        case 90007: return PLError::userAlreadyLoggedIn;
        case 90009: return PLError::logoutWhenNotLoggedIn;
        case 90500: return PLError::serverError;
        case 30001: return PLError::userNotFound;
        case 91000: return PLError::requestIsTooFrequent;
        default: return std::nullopt;
    }
}

std::string_view toString(PLError error) {
    switch (error) {
        case PLError::unknownError: return "An unknown error has occurred";
        case PLError::invalidParams: return "Invalid parameters supplied.";
        case PLError::sdkNotInitialized: return "Palora SDK is not properly initialized";
        case PLError::userNotLoggedIn: return "Trying to logout while there isn't any user logged in";
        case PLError::dialogNotFound: return "Dialog is not found";
        case PLError::userAlreadyLoggedIn: return "Trying to login while there's already an user logged in";
        case PLError::logoutWhenNotLoggedIn: return "Trying to logout while there isn't any user logged in";
        case PLError::serverError: return "Server error";
        case PLError::userNotFound: return "User not found";
        case PLError::requestIsTooFrequent: return "Request is too frequent";
    }
    // Reached only for a value outside the named enumerators, such as one cast from an unlisted
    // integer.
    return "An unknown error has occurred";
}

}  // namespace palora
