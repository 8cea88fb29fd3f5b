/*
 * Builds an Error in the client's domain, carrying the code and the reason as both description and
 * failure reason.
 */
#include "platform/socketio/SocketIOError.hpp"

namespace palora {

Error SocketIOError::make(Code code, const std::string& reason) {
    return Error(domain, static_cast<int>(code),
                 {{NSLocalizedDescriptionKey, reason}, {NSLocalizedFailureReasonErrorKey, reason}});
}

}  // namespace palora
