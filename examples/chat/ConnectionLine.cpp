/*
 * Turns each change of the real-time connection's state into one console line. A line is printed
 * only when the status differs from the last one printed, so changes that keep the status, such as
 * a catch-up, print nothing. Because last_ starts as notLoggedIn, a first report of notLoggedIn is
 * silent too.
 */
#include "chat/ConnectionLine.hpp"

#include "chat/ChatConsole.hpp"

#include <chrono>
#include <cstdio>

namespace palora::examples {

void ConnectionLine::connectionStateChanged(const ConnectionState& state) {
    // The status is what a person follows; a catch-up starting or ending is not news.
    if (state.status == last_) return;
    last_ = state.status;
    console_.line(describe(state));
}

std::string ConnectionLine::describe(const ConnectionState& state) {
    std::string text = "connection: ";
    switch (state.status) {
        case ConnectionStatus::notLoggedIn: text += "none (not logged in)"; break;
        case ConnectionStatus::connecting: text += "connecting"; break;
        case ConnectionStatus::connected: text += "connected"; break;
        case ConnectionStatus::waitingToReconnect: {
            text += "waiting to reconnect";
            if (state.nextAttempt) {
                // The time left until the next attempt. It is clamped at zero, so an attempt time
                // already passed prints " in 0.0 s" and never a negative number.
                const auto left = std::chrono::duration<double>(*state.nextAttempt - std::chrono::system_clock::now());
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, " in %.1f s", std::max(0.0, left.count()));
                text += seconds;
            }
            break;
        }
        case ConnectionStatus::background: text += "closed while in the background"; break;
        case ConnectionStatus::disconnected: text += "refused by the service"; break;
        case ConnectionStatus::replaced: text += "ended: logged in elsewhere"; break;
    }
    // The last error is shown for every status except connected, so a connected line never carries
    // an older error.
    if (state.lastError && state.status != ConnectionStatus::connected)
        text += " (" + state.lastError->localizedDescription() + ")";
    return text;
}

}  // namespace palora::examples
