#pragma once

#include <PaloraCore/Json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace palora::test {

/// The local service the CTest fixture started, reached through its control interface with a
/// plain libcurl client of its own (independent of the library under test).
class DevService {
public:
    /// Reads the state file named by PALORA_DEVSERVICE_STATE; fails the test when absent.
    static DevService& instance();

    const Json& state() const { return state_; }
    std::string baseURL() const { return state_.value("baseURL", ""); }
    std::string chatURL() const { return state_.value("chatURL", ""); }
    std::string logURL() const { return state_.value("logURL", ""); }
    std::string mediaURL() const { return state_.value("mediaURL", ""); }
    std::string caFile() const { return state_.value("caFile", ""); }
    std::string otherCaFile() const { return state_.value("otherCaFile", ""); }
    /// A port whose certificate the test CA signed for another host name only.
    std::string misnamedURL() const { return state_.value("misnamedURL", ""); }

    Json get(const std::string& controlPath);
    Json post(const std::string& controlPath, const Json& body);

    /// Records of the app's requests (optionally of one path), oldest first.
    Json requests(const std::string& app, const std::string& path = "");
    /// A plain GET of any URL of the service: (HTTP status, body); status 0 when it failed.
    std::pair<long, std::string> fetch(const std::string& url);
    /// Queues answers for a path: [{"status":..,"json":..}|{"body":..}|{"drop":true}|...].
    void script(const std::string& app, const std::string& path, const Json& responses, const std::string& method = "");

private:
    DevService();
    Json call(const std::string& method, const std::string& controlPath, const std::string* body);
    Json state_;
};

/// A test against the local service: registers an application of its own (unique key and
/// secret) and points the library at the service.
class ServiceTest : public testing::Test {
protected:
    void SetUp() override;

    /// Runs the main queue until `done` holds; fails after `timeout`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    /// Sends a request of its own through the library's transport and waits until the service
    /// has answered it. A request the library began before it would have reached the service
    /// first, so "nothing was sent" holds only when checked after this.
    void awaitALaterRequest();

    DevService& service() { return DevService::instance(); }
    std::string appKey;
    std::string appSecret;
};

}  // namespace palora::test
