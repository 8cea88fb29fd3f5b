#pragma once

#include <PaloraCore/Error.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace palora {

/// One record for the remote log.
class KSLogItem {
public:
    virtual ~KSLogItem() = default;

    int logLevel = 6;
    std::optional<std::chrono::system_clock::time_point> time;
    std::optional<std::string> httpPath;
    std::optional<std::string> httpMethod;
    std::optional<Error> error;
    std::optional<std::string> requestParams;
    std::optional<std::string> httpResponse;

    /// True for a failed-request record.
    virtual bool isErrorItem() const { return false; }
};

}  // namespace palora
