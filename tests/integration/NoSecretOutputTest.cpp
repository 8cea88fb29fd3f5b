// A whole session with debug output on, against the local service: nothing the library writes
// to standard output or error, and nothing it sends to the log collector, holds the
// application secret, the access token, the log secret or a signed token.
#include "integration/SessionServiceTest.hpp"
#include "support/RestResult.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace palora::test {
namespace {

// Standard output and error of the whole process go to a file until stop(): what threads of
// the library write is caught too.
class OutputCapture {
public:
    explicit OutputCapture(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        FILE* sink = std::fopen(file_.c_str(), "w");
        ::dup2(::fileno(sink), 1);
        ::dup2(::fileno(sink), 2);
        std::fclose(sink);
    }
    // A failure inside the capture is reported in the captured text: shown here.
    ~OutputCapture() {
        const bool capturing = savedOut_ >= 0;
        const std::string text = stop();
        if (capturing && ::testing::Test::HasFailure())
            std::fprintf(stderr, "captured output (last 4000 bytes):\n%s\n",
                         text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
    }

    std::string stop() {
        if (savedOut_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(savedOut_, 1);
            ::dup2(savedErr_, 2);
            ::close(savedOut_);
            ::close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path file_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

class NoSecretOutputTest : public ManualClockSessionTest {
protected:
    RestResult request(const std::string& method, const std::string& path, std::optional<Json> parameters) {
        RestResult result;
        KSRequest::startRequest(method, path, false, std::move(parameters), std::nullopt, result.completion());
        EXPECT_TRUE(waitFor([&] { return result.done(); }));
        return result;
    }

    // The signed tokens the library put on the wire: every Authorization it sent to the
    // service, the log collector and the chat host.
    std::set<std::string> signedTokens() {
        std::set<std::string> tokens;
        auto add = [&](const Json& headers) {
            if (!headers.is_object()) return;
            auto value = headers.value("authorization", "");
            if (value.rfind("Bearer ", 0) == 0 && value.size() > 7) tokens.insert(value.substr(7));
        };
        for (const auto& record : service().requests(appKey)) add(record.value("headers", Json()));
        for (const auto& handshake : handshakes()) add(handshake.value("headers", Json()));
        return tokens;
    }
};

TEST_F(NoSecretOutputTest, AWholeSessionWithDebugOutputShowsNoSecret) {
    const auto file = KSSDKCore::sharedInstance().configuration.dataDirectory / "captured-output.txt";
    std::filesystem::create_directories(file.parent_path());
    OutputCapture capture(file);

    core().enableDebug();
    initializeCore();
    const std::string token = logIn("alice");
    ASSERT_TRUE(socketConnected());

    // Requests that succeed and that fail (the service's error, and a server failure).
    EXPECT_FALSE(request("GET", "/dialogs", std::nullopt).error);
    EXPECT_TRUE(request("GET", "/dialogs/no-such-dialog", std::nullopt).error);
    script("/users/bob", Json::array({{{"status", 500}, {"json", {{"error", "Internal failure"}}}}}));
    EXPECT_TRUE(request("GET", "/users/bob", std::nullopt).error);

    // A message pulled by the sync, then the transport dropped and joined again.
    const std::string bobToken = login("bob");
    KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(token);
    {
        auto& session = KSUserSessionManager::sharedInstance();
        session.setPaloraUserAccessToken(bobToken);
        RestResult sent;
        KSRequest::startRequest("POST", "/users/alice/messages", false, Json{{"text", "hello"}}, std::nullopt,
                                sent.completion());
        session.setPaloraUserAccessToken(token);
        ASSERT_TRUE(waitFor([&] { return sent.done(); }));
        EXPECT_FALSE(sent.error);
    }
    ASSERT_TRUE(waitFor([&] { return !delegate->messages().empty(); }));
    const auto sid = sync().webSocket->sid();
    control("drop");
    ASSERT_TRUE(waitFor([&] { return sync().webSocket->status() != SocketIOClientStatus::connected; }));
    MainQueue::shared().runFor(std::chrono::seconds(6));  // past the longest reconnection wait
    ASSERT_TRUE(waitFor([&] {
        return sync().webSocket && sync().webSocket->status() == SocketIOClientStatus::connected &&
               sync().webSocket->sid() != sid;
    }));

    // The failures reach the log collector on its 30-second cycle.
    MainQueue::shared().runFor(std::chrono::seconds(31));
    Json logs;
    ASSERT_TRUE(waitFor([&] {
        logs = service().get("/logs?app=" + appKey);
        return logs.is_array() && !logs.empty();
    }));

    logOut();
    // The socket's disconnection runs from the queue: its lines belong to the session, and a
    // client left in a queued task would outlive the queue at exit.
    ASSERT_TRUE(waitFor([&] { return MainQueue::shared().runPending() == 0; }));
    // No thread starts a debug line while the descriptors are put back.
    core().debugEnabled = false;
    const std::string output = capture.stop();
    const std::string uploaded = logs.dump();

    // The capture holds the debug output, so an empty file proves nothing.
    ASSERT_NE(output.find("Request response"), std::string::npos) << output.substr(0, 2000);
    const auto& configuration = core().configuration;
    std::vector<std::pair<std::string, std::string>> secrets = {{"application secret", appSecret},
                                                                {"access token", token},
                                                                {"other user's access token", bobToken},
                                                                {"log secret", configuration.logSecret}};
    const auto tokens = signedTokens();
    ASSERT_FALSE(tokens.empty());
    for (const auto& jwt : tokens) secrets.emplace_back("signed token", jwt);
    for (const auto& [what, secret] : secrets) {
        ASSERT_FALSE(secret.empty()) << what;
        EXPECT_EQ(output.find(secret), std::string::npos) << what << " printed";
        EXPECT_EQ(uploaded.find(secret), std::string::npos) << what << " sent to the log collector";
    }
    // Nor any other token of that shape (header.payload.signature, base64url JSON).
    const std::regex jwt(R"(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+)");
    std::smatch match;
    EXPECT_FALSE(std::regex_search(output, match, jwt)) << "printed: " << match.str();
    EXPECT_FALSE(std::regex_search(uploaded, match, jwt)) << "sent to the log collector: " << match.str();
}

}  // namespace
}  // namespace palora::test
