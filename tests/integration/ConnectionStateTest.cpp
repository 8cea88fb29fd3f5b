// The real-time connection's state as the application follows it: the observer and the getter.

#include "integration/SessionServiceTest.hpp"

#include <PaloraCore/ConnectionState.hpp>
#include <PaloraCore/KSSDKCoreConnectionObserver.hpp>
#include <PaloraCore/NotificationCenter.hpp>

namespace palora::test {
namespace {

using namespace std::chrono_literals;

// Records each state the observer reports. Every call must arrive on the main thread and equal
// what the getter returns at that moment.
class StateRecorder : public KSSDKCoreConnectionObserver {
public:
    void connectionStateChanged(const ConnectionState& state) override {
        EXPECT_TRUE(MainQueue::shared().isMainThread());
        EXPECT_EQ(state, KSSDKCore::sharedInstance().connectionState());
        states.push_back(state);
    }
    /// The statuses seen from `from` on, each run of one status counted once.
    std::vector<ConnectionStatus> statusesSince(std::size_t from) const {
        std::vector<ConnectionStatus> out;
        for (std::size_t i = from; i < states.size(); ++i)
            if (out.empty() || out.back() != states[i].status) out.push_back(states[i].status);
        return out;
    }
    std::vector<ConnectionState> states;
};

class ConnectionStateTest : public SessionServiceTest {
protected:
    void SetUp() override {
        SessionServiceTest::SetUp();
        // Short reconnect waits let each phase reach connected again quickly.
        core().configuration.socketReconnectWait = 100ms;
        core().configuration.socketReconnectWaitMax = 200ms;
        // The observer is set before login, so the first connecting state is recorded.
        core().connectionObserver = recorder;
    }
    // Runs until the connection is up again (on a new session) and the catch-up is over.
    bool settled(const std::string& oldSid = "") {
        // Requiring the last recorded state to equal the current one means the observer has caught
        // up. With the default empty oldSid, any live session passes the sid test.
        return waitFor([&] {
            auto state = core().connectionState();
            return state.status == ConnectionStatus::connected && !state.catchingUp && sync().webSocket &&
                   sync().webSocket->sid() != oldSid && !recorder->states.empty() && recorder->states.back() == state;
        });
    }
    std::string sid() { return sync().webSocket ? sync().webSocket->sid() : ""; }

    std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
};

TEST_F(ConnectionStateTest, FollowsLoginCutsSessionEndsBackgroundAndLogout) {
    using S = ConnectionStatus;
    initializeCore();
    EXPECT_EQ(core().connectionState().status, S::notLoggedIn);

    logIn("alice");
    ASSERT_TRUE(settled());
    // Counting starts at 0 because nothing was recorded before this login.
    EXPECT_EQ(recorder->statusesSince(0), (std::vector<S>{S::connecting, S::connected}));
    EXPECT_FALSE(core().connectionState().lastError);

    struct Phase {
        const char* name;
        std::function<void()> act;
        std::vector<S> expected;
        const char* reason;  // in lastError afterwards
    };
    const Phase phases[] = {
        {"the transport is cut",
         [&] { control("drop"); },
         {S::connected, S::waitingToReconnect, S::connecting, S::connected},
         "transport"},
        {"the service ends the session",
         [&] { control("disconnect"); },
         {S::connected, S::waitingToReconnect, S::connecting, S::connected},
         "the service ended the session"},
        {"background and back",
         [&] {
             NotificationCenter::defaultCenter().post(NotificationCenter::didEnterBackground);
             // Waiting for the background status before becoming active keeps that status in the
             // recorded sequence.
             ASSERT_TRUE(waitFor([&] { return recorder->states.back().status == S::background; }));
             NotificationCenter::defaultCenter().post(NotificationCenter::didBecomeActive);
         },
         {S::connected, S::background, S::connecting, S::connected},
         "io client disconnect"},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        // from points at the last state already recorded, which is connected, so each expected
        // list starts with connected.
        const auto from = recorder->states.size() - 1;
        const auto before = sid();
        phase.act();
        ASSERT_TRUE(settled(before));
        EXPECT_EQ(recorder->statusesSince(from), phase.expected);
        // The search starts at from, so only this phase's waiting state is checked. Its
        // nextAttempt must lie within 5 s, well above the 200 ms back-off maximum.
        auto waiting = std::find_if(recorder->states.begin() + static_cast<long>(from), recorder->states.end(),
                                    [](const ConnectionState& s) { return s.status == S::waitingToReconnect; });
        if (waiting != recorder->states.end()) {
            ASSERT_TRUE(waiting->nextAttempt);
            EXPECT_LT(*waiting->nextAttempt - std::chrono::system_clock::now(), 5s);
        }
        auto last = core().connectionState().lastError;
        ASSERT_TRUE(last);
        // lastError persists after reconnecting, so each phase's cause stays readable once it has
        // settled.
        EXPECT_NE(last->localizedDescription().find(phase.reason), std::string::npos) << last->localizedDescription();
    }

    // Logged in elsewhere, then ended by the service: it stays ended.
    const auto from = recorder->states.size() - 1;
    const auto handshakesBefore = handshakes().size();
    control("sync", {{"payload", {{"d", 1}}}});
    ASSERT_TRUE(
        waitFor([&] { return recorder->states.size() > from + 0 && sync().connectionState().status == S::connected; }));
    control("disconnect");
    ASSERT_TRUE(waitFor([&] { return core().connectionState().status == S::replaced; }));
    // With the back-off capped at 200 ms, a second covers several attempts. An unchanged handshake
    // count shows that none was made.
    MainQueue::shared().runFor(1s);  // several back-off waits
    EXPECT_EQ(core().connectionState().status, S::replaced);
    EXPECT_EQ(handshakes().size(), handshakesBefore);
    // Coming back to the foreground does not take the session back either.
    NotificationCenter::defaultCenter().post(NotificationCenter::didEnterBackground);
    NotificationCenter::defaultCenter().post(NotificationCenter::didBecomeActive);
    MainQueue::shared().runFor(500ms);
    EXPECT_EQ(core().connectionState().status, S::replaced);
    EXPECT_EQ(handshakes().size(), handshakesBefore);

    logOut();
    ASSERT_TRUE(waitFor([&] { return recorder->states.back().status == S::notLoggedIn; }));
    // from was taken before the sync event, so the list starts at connected.
    EXPECT_EQ(recorder->statusesSince(from), (std::vector<S>{S::connected, S::replaced, S::notLoggedIn}));
    // After logout the state equals a default ConnectionState, with lastError cleared too.
    EXPECT_EQ(core().connectionState(), ConnectionState{});

    // The next login starts afresh.
    logIn("alice");
    ASSERT_TRUE(settled());
    // The earlier phases left lastError set; a fresh login starts without one.
    EXPECT_FALSE(core().connectionState().lastError);
}

}  // namespace
}  // namespace palora::test
