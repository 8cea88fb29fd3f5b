/*
 * Picks the default data directory, trying the XDG data home, then HOME's .local/share.
 */
#include <PaloraCore/Configuration.hpp>

#include <cstdlib>

namespace palora {

std::filesystem::path Configuration::defaultDataDirectory() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "palora-core";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "palora-core";
    // With neither set, a path relative to the working directory.
    return std::filesystem::path("palora-core");
}

}  // namespace palora
