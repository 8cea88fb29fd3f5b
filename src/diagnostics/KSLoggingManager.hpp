#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>

#include "diagnostics/KSLogItem.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora {

/// Queues failure records (at most 30) and posts them to the log collector every 30 seconds,
/// from the first record on. One upload at a time; an accepted upload removes what it sent.
/// Main queue only.
class KSLoggingManager {
public:
    static constexpr std::size_t maximumItems = 30;

    static KSLoggingManager& sharedInstance();

    void logError(const Error& error, const std::string& httpMethod, const std::string& path,
                  const std::optional<Json>& parameters);
    /// Schedules the next upload cycle 30 seconds from now.
    void log();
    /// Posts `items` to the collector; `completion` gets the exchange's error or none.
    void logItemToServer(const std::vector<std::shared_ptr<KSLogItem>>& items, ErrorCompletion completion);
    /// Compact JSON text of a dictionary, or none.
    static std::optional<std::string> formatJSON(const std::optional<Json>& dictionary);
    /// The upload record of one item, for the current flags and user.
    static Json uploadRecord(const KSLogItem& item);

    bool isLogging() const { return isLogging_; }
    const std::vector<std::shared_ptr<KSLogItem>>& logItems() const { return logItems_; }
    bool uploadInFlight() const { return uploadInFlight_; }

private:
    void cycleStep();

    bool isLogging_ = false;
    bool uploadInFlight_ = false;
    std::vector<std::shared_ptr<KSLogItem>> logItems_;
};

}  // namespace palora
