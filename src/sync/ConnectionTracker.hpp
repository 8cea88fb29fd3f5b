#pragma once

#include <PaloraCore/ConnectionState.hpp>

#include <memory>
#include <optional>

namespace palora {

class SocketIOClient;

/// Follows the real-time connection for the application: what KSSDKCore::connectionState()
/// answers and what its connection observer is told. The sync manager reports what happens
/// (the client's events, the application's moves, the catch-up's start and end); the state is
/// worked out from those and the client's own status, and the observer hears of every change
/// once, from a task of its own on the main queue.
///
/// Threads: main queue only.
class ConnectionTracker {
public:
    /// The state now, for `client` (the current one, or none).
    ConnectionState state(const SocketIOClient* client) const;

    void setBackground(bool background) { background_ = background; }
    /// Back from the background, the reconnection not yet started.
    void setResuming(bool resuming) { resuming_ = resuming; }
    bool background() const { return background_; }
    /// The service said the user logged in elsewhere.
    void setReplaced(bool replaced) { replaced_ = replaced; }
    bool replaced() const { return replaced_; }
    void setCatchingUp(bool catchingUp) { catchingUp_ = catchingUp; }
    bool catchingUp() const { return catchingUp_; }
    /// What ended the last connection or attempt.
    void setLastError(OptionalError error) { lastError_ = std::move(error); }

    /// Tells the observer, soon, when the state has changed since it was last told.
    void changed();

private:
    void publish();

    bool background_ = false;
    bool resuming_ = false;
    bool replaced_ = false;
    bool catchingUp_ = false;
    OptionalError lastError_;
    bool publishQueued_ = false;
    std::optional<ConnectionState> published_;
};

}  // namespace palora
