// Where the local service of the test run is, for the programs that tests run as other users.
#pragma once

#include <PaloraCore/Configuration.hpp>
#include <PaloraCore/Json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace palora::peer {

/// "--name value" pairs of the command line.
inline std::map<std::string, std::string> arguments(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    return args;
}

/// Points `configuration` at the service whose state file PALORA_DEVSERVICE_STATE names, with
/// its data in `dataDirectory`; false when the state file cannot be read.
inline bool useTestService(Configuration& configuration, const std::string& dataDirectory) {
    const char* stateFile = std::getenv("PALORA_DEVSERVICE_STATE");
    if (!stateFile) return false;
    std::ifstream in(stateFile);
    std::stringstream text;
    text << in.rdbuf();
    const Json state = Json::parse(text.str(), nullptr, false);
    if (!state.is_object()) return false;
    configuration.dataDirectory = dataDirectory;
    configuration.baseURLOverride = state.value("baseURL", "");
    configuration.chatURLOverride = state.value("chatURL", "");
    configuration.caBundle = state.value("caFile", "");
    return true;
}

}  // namespace palora::peer
