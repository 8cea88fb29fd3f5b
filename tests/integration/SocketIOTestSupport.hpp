/*
 * Provides integration-test helpers for the real-time channel: an event log that records what a
 * SocketIOClient delivers, and a fixture on top of ServiceTest that logs in over REST, builds
 * clients carrying the REST header set and the service's CA bundle, and reads or drives the local
 * service's socket bookkeeping for this app. Call login before makeClient, because makeClient
 * copies KSRequest::paloraHeader() once, when the client is created. Call watch before events
 * arrive, since only events that reach a registered handler are logged.
 */
#pragma once

#include "platform/socketio/SocketIOClient.hpp"
#include "support/DevService.hpp"
#include "support/MainQueueCheck.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace palora::test {

/// The events a client delivered, in order.
class SocketIOEventLog {
public:
    using Entry = std::pair<std::string, std::vector<Json>>;

    // Each handler captures the shared entry vector and its own copy of the event name, so logging
    // keeps working even if the log or the passed C string goes away first.
    void watch(SocketIOClient& client, std::initializer_list<const char*> events) {
        for (const char* event : events)
            client.on(event,
                      [entries = entries_, name = std::string(event)](
                          const std::vector<Json>& args, SocketIOAckEmitter&) { entries->emplace_back(name, args); });
    }

    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        // The comparison adds 0 or 1; for a log of "connect", "msg", "msg", count("msg") gives 2.
        for (const auto& entry : *entries_) n += entry.first == event;
        return n;
    }

    // Argument lists come back in delivery order, and the result is empty if the event never
    // arrived.
    std::vector<std::vector<Json>> argsOf(const std::string& event) const {
        std::vector<std::vector<Json>> out;
        for (const auto& entry : *entries_)
            if (entry.first == event) out.push_back(entry.second);
        return out;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : *entries_) out.push_back(entry.first);
        return out;
    }

private:
    // Shared with the handlers, which the client may keep longer than the log.
    std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
};

/// A test of the real-time channel against the local service's socket.io server.
class SocketIOServiceTest : public ServiceTest {
protected:
    /// Logs `userId` in through the REST interface and keeps the session token, so that the
    /// header set carries TOKEN and a token-bearing Authorization.
    std::string login(const std::string& userId) {
        std::optional<Json> response;
        bool done = false;
        KSRequest::startRequest("POST", "/login", false, Json{{"id", userId}}, std::nullopt,
                                onMainQueue([&](std::optional<Json> value, OptionalError) {
                                    response = std::move(value);
                                    done = true;
                                }));
        // A timeout only records a failure, and the code then goes on with no response.
        EXPECT_TRUE(waitFor([&] { return done; }));
        // A missing response or a missing "token" field gives an empty token; the next check flags
        // it, but the empty token is still stored and returned.
        std::string token = response && response->contains("token") ? (*response)["token"].get<std::string>() : "";
        EXPECT_FALSE(token.empty());
        KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(token);
        return token;
    }

    std::shared_ptr<SocketIOClient> makeClient(SocketProtocol protocol = SocketProtocol::engineIO4) {
        SocketIOClientConfiguration configuration;
        // The headers are copied here, so logging in again later does not change an existing
        // client.
        configuration.extraHeaders = KSRequest::paloraHeader();
        configuration.caBundle = service().caFile();
        configuration.protocol = protocol;
        return SocketIOClient::create(service().chatURL(), std::move(configuration));
    }

    bool waitForStatus(const SocketIOClient& client, SocketIOClientStatus status,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        // Polls the client's status until it equals the wanted value or the timeout, 15 seconds by
        // default, runs out.
        return waitFor([&] { return client.status() == status; }, timeout);
    }

    Json handshakes() { return service().get("/socket/handshakes?app=" + appKey); }
    Json clients() { return service().get("/socket/clients?app=" + appKey); }
    Json emitted(const std::string& event) {
        return service().get("/socket/emitted?app=" + appKey + "&event=" + event);
    }
    Json control(const std::string& what, Json body = Json::object()) {
        // Replaces any "app" key the caller put in the body with this test's appKey.
        body["app"] = appKey;
        return service().post("/socket/" + what, body);
    }

    /// The server's record of one client.
    Json clientRecord(const std::string& sid) {
        // Records that have no "socketId" are compared as an empty string.
        for (const auto& record : clients())
            if (record.value("socketId", "") == sid) return record;
        // JSON null, which serverSeesConnected reads as not connected.
        return nullptr;
    }
    bool serverSeesConnected(const std::string& sid) {
        Json record = clientRecord(sid);
        // Needs both an object record and a true "connected" value; a missing field counts as
        // false.
        return record.is_object() && record.value("connected", false);
    }

    /// An acknowledged round trip: whatever the client sent before it has reached the server.
    void barrier(SocketIOClient& client) {
        bool acked = false;
        client.emit("barrier", {}, [&](std::vector<Json>, OptionalError error) {
            // The streamed description is only evaluated when the expectation fails, that is, when
            // an error is present.
            EXPECT_FALSE(error) << error->localizedDescription();
            acked = true;
        });
        // If the ack never comes, ASSERT_TRUE returns from barrier with a fatal failure.
        ASSERT_TRUE(waitFor([&] { return acked; }));
    }
};

}  // namespace palora::test
