#pragma once

#include <PaloraCore/Error.hpp>

#include <chrono>
#include <optional>
#include <string_view>

namespace palora {

/// Where the real-time connection stands, as a chat UI shows it ("Connecting…").
enum class ConnectionStatus {
    notLoggedIn,         ///< nobody is logged in: there is no connection to make
    connecting,          ///< an attempt is under way
    connected,           ///< messages are announced as they come
    waitingToReconnect,  ///< the connection was lost or ended by the service; the next attempt is at nextAttempt
    background,          ///< the application went to the background: closed until it is active again
    disconnected,        ///< the service refused the session; it stays closed until the next login or return to the
                         ///< foreground
    replaced,            ///< the service ended the session because the user logged in elsewhere; it stays closed
};

/// The text of a status ("notLoggedIn", "connecting", ...).
std::string_view toString(ConnectionStatus status);

/// The state of the library's real-time connection (KSSDKCore::connectionState()).
struct ConnectionState {
    ConnectionStatus status = ConnectionStatus::notLoggedIn;
    /// When the next attempt is made, while waitingToReconnect.
    std::optional<std::chrono::system_clock::time_point> nextAttempt;
    /// What ended the last connection or attempt (a transport error, the service's own end of
    /// the session, a refusal); none before the first and after a login.
    OptionalError lastError;
    /// True while messages are being pulled from the service (a catch-up after connecting, or
    /// the pull of announced messages).
    bool catchingUp = false;

    bool operator==(const ConnectionState& other) const {
        return status == other.status && nextAttempt == other.nextAttempt && catchingUp == other.catchingUp &&
               lastError.has_value() == other.lastError.has_value() &&
               (!lastError || (lastError->code() == other.lastError->code() &&
                               lastError->localizedDescription() == other.lastError->localizedDescription()));
    }
    bool operator!=(const ConnectionState& other) const { return !(*this == other); }
};

}  // namespace palora
