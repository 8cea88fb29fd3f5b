#pragma once

#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

#include <chrono>
#include <map>
#include <string>

namespace palora::bench {

/// Counts what reaches the application and notes when each watched text arrived.
class BenchSyncDelegate : public KSSDKCoreSyncDelegate {
public:
    void messagesReceived(const std::vector<Json>& messages) override {
        const auto now = std::chrono::steady_clock::now();
        received += messages.size();
        if (!messages.empty()) lastKey = messages.back().value("key", 0L);
        for (const auto& message : messages) {
            auto text = message.find("text");
            if (text != message.end() && text->is_string()) {
                auto watched = arrivals.find(text->get<std::string>());
                if (watched != arrivals.end()) watched->second = now;
            }
        }
    }
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return std::nullopt; }

    std::size_t received = 0;
    long lastKey = 0;
    /// Texts to watch for, with the time they arrived (epoch until then).
    std::map<std::string, std::chrono::steady_clock::time_point> arrivals;
};

}  // namespace palora::bench
