#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace palora {

/// Host names of one environment.
struct EnvironmentHosts {
    std::string restHost;
    std::string chatHost;
};

/// Which Engine.IO / Socket.IO protocol the real-time client speaks.
enum class SocketProtocol {
    engineIO4,  ///< Engine.IO 4 / Socket.IO 5 (current servers)
    engineIO3,  ///< Engine.IO 3 / Socket.IO 4 (older servers)
};

/// Everything the application may configure besides key, secret and flags. Set it on
/// KSSDKCore::sharedInstance().configuration before initialize().
struct Configuration {
    EnvironmentHosts production{"api.palora.example", "chat.palora.example"};
    EnvironmentHosts sandbox{"api.sandbox.palora.example", "chat.sandbox.palora.example"};
    EnvironmentHosts stressTest{"api.stress.palora.example", "chat.stress.palora.example"};
    EnvironmentHosts staging{"api.staging.palora.example", "chat.staging.palora.example"};

    /// When set, the REST base URL of every environment (for example a local service:
    /// "https://127.0.0.1:8443/api/"). Must end in "/api/".
    std::string baseURLOverride;
    /// When set, the chat host URL of every environment ("https://127.0.0.1:8444"). A path in
    /// it replaces "/socket.io/" and its query parameters go with every handshake; a URL that
    /// cannot be sent as written is refused (the socket reports "error").
    std::string chatURLOverride;
    /// When set, the polling base URL of every environment (KSRequest::basePollingServerURL();
    /// the library itself sends nothing there).
    std::string pollingURLOverride;

    /// The log collector's endpoint.
    std::string logCollectorURL = "https://logs.palora.example/api/v1/logs";
    /// Signing key of the log collector's token.
    std::string logSecret = "qirvelmatondusbak";

    /// Where the key-value storage and the dialog store live: the directory set when
    /// initialize() is called holds both, also when stored values were read before.
    std::filesystem::path dataDirectory = defaultDataDirectory();
    /// PEM file of the certificate authorities to trust; empty means the system's store.
    /// Peer and host verification are always on.
    std::string caBundle;

    /// The most one response body may hold, in bytes after decoding. A longer response ends
    /// its transfer as it arrives and the request completes with an error.
    std::size_t maximumResponseBytes = std::size_t{64} * 1024 * 1024;
    /// The most one frame of the real-time channel may hold, in bytes. A longer frame ends the
    /// connection, which is then made again. (The most the server accepts, which it announces
    /// itself, limits what the library sends: a longer emission is refused and not sent.)
    std::size_t maximumSocketFrameBytes = std::size_t{64} * 1024 * 1024;
    /// The member of a message that carries its sender's own identifier (the outbox writes it
    /// into every queued message). A received message whose client message ID was delivered
    /// before is not delivered again, so a message the service stored twice counts once.
    /// Empty: no such member.
    std::string clientMessageIDMember = "client_message_id";
    /// The outbox's back-off between attempts at a queued message the service could not take
    /// (the network or the service down, 5xx, 429, "too frequent"): the first wait, doubling
    /// up to the largest, each jittered by a quarter.
    std::chrono::milliseconds outboxRetryWait{1000};
    std::chrono::milliseconds outboxRetryWaitMax{60000};

    /// The media host's upload base: an upload goes to
    /// <mediaUploadBaseURL>/v1_1/<cloud name>/<resource type>/upload.
    std::string mediaUploadBaseURL = "https://api.cloudinary.com";
    /// The media host's public delivery base (no trailing slash), the start of every
    /// delivery URL.
    std::string mediaDeliveryBaseURL = "https://res.cloudinary.com";
    /// The media host's cloud name, and the one used while `useSandbox` is on.
    std::string mediaCloudName = "kestrune-palora";
    std::string mediaSandboxCloudName = "kestrune-palora-staging";
    /// The service's own resource storage (no trailing slash): production, and the one used
    /// while `useSandbox`, `stressTest` or `staging` is on.
    std::string resourceStorageBaseURL = "https://storage.palora.example";
    std::string resourceStorageStagingBaseURL = "https://storage.staging.palora.example";

    /// Protocol of the real-time channel.
    SocketProtocol socketProtocol = SocketProtocol::engineIO4;
    /// The real-time channel's reconnection back-off after a drop: the first wait and the
    /// largest (each jittered by half).
    std::chrono::milliseconds socketReconnectWait{1000};
    std::chrono::milliseconds socketReconnectWaitMax{5000};

    /// $XDG_DATA_HOME/palora-core, else $HOME/.local/share/palora-core, else ./palora-core.
    static std::filesystem::path defaultDataDirectory();
};

}  // namespace palora
