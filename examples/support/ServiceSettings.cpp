/*
 * Gathers where the examples find the service, and with which credentials, from three sources in
 * turn. ServiceSettings::read walks a table that pairs each option flag with an environment
 * variable and a member pointer. It takes the flag out of the argument vector, or falls back to
 * the variable. A state file then fills only the URL, CA and control fields that are still empty.
 * The result must name a base and a chat URL, plus an application key and secret when asked.
 * applyTo then copies the gathered fields into a library Configuration, keeping the library's
 * defaults where the optional fields are empty.
 */
#include "ServiceSettings.hpp"

#include <PaloraCore/Json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

namespace palora::examples {
namespace {

struct Option {
    const char* flag;
    const char* variable;
    // The ServiceSettings member this option fills, so read can assign every field through one
    // loop.
    std::string ServiceSettings::*field;
};

// Entries are handled in this order, so a flag with no value further down is never reached once an
// earlier one fails.
const Option kOptions[] = {
    {"--base-url", "PALORA_BASE_URL", &ServiceSettings::baseURL},
    {"--chat-url", "PALORA_CHAT_URL", &ServiceSettings::chatURL},
    {"--log-url", "PALORA_LOG_URL", &ServiceSettings::logURL},
    {"--media-url", "PALORA_MEDIA_URL", &ServiceSettings::mediaURL},
    {"--ca-file", "PALORA_CA_FILE", &ServiceSettings::caFile},
    {"--app-key", "PALORA_APP_KEY", &ServiceSettings::appKey},
    {"--app-secret", "PALORA_APP_SECRET", &ServiceSettings::appSecret},
    {"--data-dir", "PALORA_DATA_DIR", &ServiceSettings::dataDirectory},
    {"--control-url", "PALORA_CONTROL_URL", &ServiceSettings::controlURL},
};

// Takes "--flag value" or "--flag=value" out of args; returns whether the flag was there.
bool takeOption(std::vector<std::string>& args, const std::string& flag, std::string& value, std::string& error) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            // A flag given as the last argument is an error, not an absence; both cases return
            // false, and the caller tells them apart by whether error was set.
            if (std::next(it) == args.end()) {
                error = flag + " needs a value";
                return false;
            }
            value = *std::next(it);
            // Erasing invalidates it, so the function returns at once; only the first occurrence
            // is taken, and a repeated flag stays in args.
            args.erase(it, std::next(it, 2));
            return true;
        }
        if (it->rfind(flag + "=", 0) == 0) {
            value = it->substr(flag.size() + 1);
            args.erase(it);
            return true;
        }
    }
    return false;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable becomes the empty string, the same as not configured.
    return value ? value : "";
}

bool readStateFile(const std::string& path, ServiceSettings& settings, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the service state file " + path;
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Text that does not parse to an object is rejected by the check below.
    Json state = Json::parse(text, nullptr, false);
    if (!state.is_object()) {
        error = "the service state file " + path + " is not a JSON object";
        return false;
    }
    // Only empty fields are filled, so flags and the environment win over the file; values that
    // are not strings are ignored, and the file never supplies the key, secret or data directory.
    auto fill = [&](std::string& field, const char* key) {
        if (field.empty() && state.contains(key) && state[key].is_string()) field = state[key].get<std::string>();
    };
    fill(settings.baseURL, "baseURL");
    fill(settings.chatURL, "chatURL");
    fill(settings.logURL, "logURL");
    fill(settings.mediaURL, "mediaURL");
    fill(settings.caFile, "caFile");
    fill(settings.controlURL, "controlURL");
    return true;
}

}  // namespace

std::optional<ServiceSettings> ServiceSettings::read(std::vector<std::string>& args, std::string& error,
                                                     bool applicationRequired) {
    ServiceSettings settings;
    error.clear();
    // Cleared first, so a non-empty error after takeOption can only mean a flag without a value.
    for (const auto& option : kOptions) {
        std::string value;
        if (takeOption(args, option.flag, value, error))
            settings.*option.field = std::move(value);
        else if (!error.empty())
            return std::nullopt;
        else
            settings.*option.field = environment(option.variable);
    }
    std::string statePath;
    if (!takeOption(args, "--service-state", statePath, error)) {
        if (!error.empty()) return std::nullopt;
        statePath = environment("PALORA_SERVICE_STATE");
    }
    // A named but unreadable state file fails the whole read, even when the URLs came from
    // elsewhere.
    if (!statePath.empty() && !readStateFile(statePath, settings, error)) return std::nullopt;

    // Checked after the state file, so the file can supply these two required URLs.
    if (settings.baseURL.empty() || settings.chatURL.empty()) {
        error = "no service given: set --base-url and --chat-url (or --service-state FILE)";
        return std::nullopt;
    }
    if (applicationRequired && (settings.appKey.empty() || settings.appSecret.empty())) {
        error = "no application given: set --app-key and --app-secret (or PALORA_APP_KEY, PALORA_APP_SECRET)";
        return std::nullopt;
    }
    return settings;
}

const char* ServiceSettings::usage() {
    return "  --service-state FILE   the local service's state file (URLs and CA)  [PALORA_SERVICE_STATE]\n"
           "  --base-url URL         REST base ending in /api/                      [PALORA_BASE_URL]\n"
           "  --chat-url URL         real-time channel                              [PALORA_CHAT_URL]\n"
           "  --log-url URL          log collector                                  [PALORA_LOG_URL]\n"
           "  --media-url URL        media upload and delivery base                 [PALORA_MEDIA_URL]\n"
           "  --ca-file FILE         PEM bundle to trust (default: system store)    [PALORA_CA_FILE]\n"
           "  --app-key KEY          application key                                [PALORA_APP_KEY]\n"
           "  --app-secret SECRET    application secret                             [PALORA_APP_SECRET]\n"
           "  --data-dir DIR         where the library keeps its files              [PALORA_DATA_DIR]\n"
           "  --control-url URL      the local service's control interface          [PALORA_CONTROL_URL]\n";
}

void ServiceSettings::applyTo(Configuration& configuration) const {
    // Assigned unconditionally because read guarantees both are non-empty; caFile is also copied
    // when empty.
    configuration.baseURLOverride = baseURL;
    configuration.chatURLOverride = chatURL;
    if (!logURL.empty()) configuration.logCollectorURL = logURL;
    if (!mediaURL.empty()) {
        // The one media URL serves as both the upload base and the delivery base.
        configuration.mediaUploadBaseURL = mediaURL;
        configuration.mediaDeliveryBaseURL = mediaURL;
    }
    configuration.caBundle = caFile;
    if (!dataDirectory.empty()) configuration.dataDirectory = dataDirectory;
}

}  // namespace palora::examples
