// Where the examples find the service: command-line options first, then the environment, then
// the state file the local service writes when it starts.
#pragma once

#include <PaloraCore/Configuration.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora::examples {

struct ServiceSettings {
    std::string baseURL;   ///< REST base, ending in "/api/"
    std::string chatURL;   ///< real-time channel
    std::string logURL;    ///< log collector; empty keeps the library's default
    std::string mediaURL;  ///< media upload and delivery base; empty keeps the defaults
    std::string caFile;    ///< PEM bundle to trust; empty means the system's store
    std::string appKey;
    std::string appSecret;
    std::string dataDirectory;  ///< empty keeps the library's default
    std::string controlURL;     ///< the local service's control interface; empty elsewhere

    /// Reads `--base-url`, `--chat-url`, `--log-url`, `--media-url`, `--ca-file`, `--app-key`,
    /// `--app-secret`, `--data-dir`, `--control-url` and `--service-state FILE` (each also as
    /// `--name=value`) and removes them from `args`; what is not set there comes from
    /// PALORA_BASE_URL, PALORA_CHAT_URL, PALORA_LOG_URL, PALORA_MEDIA_URL, PALORA_CA_FILE,
    /// PALORA_APP_KEY, PALORA_APP_SECRET, PALORA_DATA_DIR, PALORA_CONTROL_URL and
    /// PALORA_SERVICE_STATE. A state file fills the URLs, CA file and control URL it names.
    /// Returns nothing and sets `error` when a value is missing (the application only when
    /// `applicationRequired`) or the state file cannot be read.
    static std::optional<ServiceSettings> read(std::vector<std::string>& args, std::string& error,
                                               bool applicationRequired = true);

    /// The options and variables `read` understands, for a usage text.
    static const char* usage();

    /// Copies the URLs, CA file and data directory into a configuration.
    void applyTo(Configuration& configuration) const;
};

}  // namespace palora::examples
