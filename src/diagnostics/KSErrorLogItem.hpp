#pragma once

#include "diagnostics/KSLogItem.hpp"

namespace palora {

/// A failed-request record (level 3).
class KSErrorLogItem final : public KSLogItem {
public:
    KSErrorLogItem(Error error, std::optional<std::string> httpMethod, std::optional<std::string> httpPath,
                   std::optional<std::string> requestParams, std::chrono::system_clock::time_point now);

    bool isErrorItem() const override { return true; }
    /// "<method> <path> <parameters>" without blanks at either end.
    std::string requestString() const;
};

}  // namespace palora
