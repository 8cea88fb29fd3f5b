#include "integration/SyncServiceTest.hpp"
#include "messaging/KSMessagingManager.hpp"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

/// The other user, in a process of its own (tests/peer/ChatPeer.cpp).
class PeerProcess {
public:
    PeerProcess(const std::string& app, const std::string& secret, const std::string& user, const std::string& to,
                int send, int expect, const std::filesystem::path& data,
                std::chrono::milliseconds pace = std::chrono::milliseconds(20)) {
        const std::string command = std::string(PALORA_CHAT_PEER) + " --app " + app + " --secret " + secret +
                                    " --user " + user + " --to " + to + " --send " + std::to_string(send) +
                                    " --expect " + std::to_string(expect) + " --pace-ms " +
                                    std::to_string(pace.count()) + " --data '" + data.string() + "'";
        pipe_ = ::popen(command.c_str(), "r");
    }
    ~PeerProcess() {
        if (pipe_) ::pclose(pipe_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /// Waits for the peer to end; its exit status and the texts it received.
    std::pair<int, Json> finish() {
        if (!pipe_) return {-1, Json()};
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe_)) output += buffer;
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        Json received;
        const auto at = output.find("RECEIVED ");
        if (at != std::string::npos) received = Json::parse(output.substr(at + 9), nullptr, false);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, received};
    }

private:
    FILE* pipe_ = nullptr;
};

class ChatExchangeTest : public SyncServiceTest {
protected:
    void SetUp() override {
        SyncServiceTest::SetUp();
        core().configuration.socketReconnectWait = 50ms;
        core().configuration.socketReconnectWaitMax = 200ms;
        peerData = core().configuration.dataDirectory.parent_path() / "peer";
    }

    /// Texts "<prefix><first>" to "<prefix><first + count - 1>".
    static Json numbered(const std::string& prefix, int first, int count) {
        Json out = Json::array();
        for (int i = first; i < first + count; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
    Json receivedFrom(const std::string& sender) {
        Json out = Json::array();
        for (const auto& message : delegate->messages())
            if (message.value("sender_id", "") == sender) out.push_back(message.value("text", ""));
        return out;
    }
    void sendTo(const std::string& user, const std::string& text) {
        RestResult sent;
        core().sendMessageToUser({{"text", text}}, user, sent.completion());
        ASSERT_TRUE(waitFor([&] { return sent.done(); }));
        ASSERT_FALSE(sent.error) << sent.error->localizedDescription();
    }
    /// Whether the service sees a live socket of the user.
    bool isConnected(const std::string& user) {
        for (const auto& client : clients())
            if (client.value("connected", false) && client.value("userId", "") == user) return true;
        return false;
    }

    std::filesystem::path peerData;
};

// The drops cut the real-time sockets only (the service's socket drop): REST requests go on.
TEST_F(ChatExchangeTest, TwoUsersExchangeMessagesExactlyOnceInOrderWhileTheirSocketsDrop50Times) {
    constexpr int kMessages = 60;
    constexpr int kDrops = 50;
    // Spreads the exchange over the time the drops take.
    constexpr auto kPace = 200ms;
    logIn("b", false);
    logIn("a");
    startSyncing();
    PeerProcess peer(appKey, appSecret, "b", "a", kMessages, kMessages, peerData, kPace);

    // Our side sends as the peer does: each message 20 ms after the previous one completed.
    int sent = 0;
    std::function<void()> sendNext = [&] {
        if (sent >= kMessages) return;
        core().sendMessageToUser({{"text", "a-" + std::to_string(sent)}}, "b",
                                 [&](std::optional<Json>, OptionalError error) {
                                     ASSERT_FALSE(error) << error->localizedDescription();
                                     ++sent;
                                     MainQueue::shared().postAfter(kPace, sendNext);
                                 });
    };
    sendNext();

    int drops = 0;
    auto lastLook = std::chrono::steady_clock::now() - 1s;
    const bool dropped = waitFor(
        [&] {
            // Looked at every 20 ms at most: each look is a request to the service.
            if (std::chrono::steady_clock::now() - lastLook < 20ms) return false;
            lastLook = std::chrono::steady_clock::now();
            // Every drop cuts our transport, and the peer's too while it is connected (it stops
            // once its part is done).
            if (!isConnected("a")) return false;
            drops += control("drop")["dropped"].get<int>() > 0;
            return drops >= kDrops;
        },
        45s);
    ASSERT_TRUE(dropped) << drops << " drops";

    ASSERT_TRUE(waitFor([&] { return sent == kMessages && receivedFrom("b").size() >= kMessages; }, 30s))
        << sent << " sent, " << receivedFrom("b").size() << " received";
    auto [status, peerReceived] = peer.finish();
    EXPECT_EQ(status, 0);
    // Anything delivered twice would be here by now: the peer stops only once its keys cover
    // the last message, and ours have pulled past it too.
    ASSERT_TRUE(waitFor([] { return !manager().isMessagePullInFlight(); }));
    EXPECT_EQ(receivedFrom("b"), numbered("b-", 0, kMessages));
    EXPECT_EQ(peerReceived, numbered("a-", 0, kMessages));
}

TEST_F(ChatExchangeTest, AfterAProcessRestartThePersistedKeysResumeWhereTheyStopped) {
    logIn("b", false);
    logIn("a");
    for (int i = 0; i < 3; ++i) sendTo("b", "a-" + std::to_string(i));
    {
        PeerProcess first(appKey, appSecret, "b", "a", 0, 3, peerData);
        auto [status, received] = first.finish();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(received, numbered("a-", 0, 3));
    }
    for (int i = 3; i < 5; ++i) sendTo("b", "a-" + std::to_string(i));
    PeerProcess second(appKey, appSecret, "b", "a", 0, 2, peerData);
    auto [status, received] = second.finish();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(received, numbered("a-", 3, 2));
}

}  // namespace
}  // namespace palora::test
