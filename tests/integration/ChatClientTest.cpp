// The terminal chat client (examples/palora_chat), two instances driven through their standard
// input against the local service, as a person would in two terminals.
#include "ChildProcess.hpp"
#include "support/DevService.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

namespace palora::test {
namespace {

using namespace std::chrono_literals;
using examples::ChildProcess;

// Deadlines only end a broken run; each step waits for what the other client printed.
constexpr auto kStep = 60s;

// Puts a backslash before each regex metacharacter, so a dialog ID copied from one client's output
// matches literally inside another pattern; "$&" re-inserts the matched character. Example: "a.b"
// becomes "a\.b".
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class ChatClientTest : public ServiceTest {
protected:
    /// None in a build without the examples.
    std::unique_ptr<ChildProcess> startClient(const std::string& user) {
#ifndef PALORA_CHAT_CLIENT
        (void)user;
        // A null client makes the test skip instead of fail.
        return nullptr;
#else
        // Each client gets its own data directory next to the test's, so the two instances keep
        // separate stored state.
        const auto data = KSSDKCore::sharedInstance().configuration.dataDirectory.parent_path() / ("chat-" + user);
        const char* state = std::getenv("PALORA_DEVSERVICE_STATE");
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{PALORA_CHAT_CLIENT, "--service-state", state ? state : "", "--app-key", appKey,
                                     "--app-secret", appSecret, "--data-dir", data.string()});
#endif
    }
};

TEST_F(ChatClientTest, TwoClientsTalkInADialogEachWay) {
    auto alice = startClient("alice");
    auto bob = startClient("bob");
    // The skip is checked before started(), because both pointers may be null here.
    if (!alice || !bob) GTEST_SKIP() << "built without the examples (PALORA_BUILD_EXAMPLES=OFF)";
    ASSERT_TRUE(alice->started() && bob->started());

    alice->writeLine("login alice Alice");
    bob->writeLine("login bob Bob");
    ASSERT_TRUE(alice->waitFor(std::regex("logged in as alice \\(Alice\\)"), kStep)) << alice->output();
    ASSERT_TRUE(bob->waitFor(std::regex("logged in as bob \\(Bob\\)"), kStep)) << bob->output();

    alice->writeLine("create room bob");
    // The capture is the dialog ID. It is used as it stands in bob's open command and escaped in
    // the patterns that follow.
    const auto created = alice->waitFor(std::regex(R"(created dialog "room" \[([^\]]+)\] with alice, bob)"), kStep);
    ASSERT_TRUE(created) << alice->output();
    const std::string dialog = escaped((*created)[1]);
    alice->writeLine("send hello from alice");
    // Bob's pattern accepts any dialog label before the ID, while alice's later pattern requires
    // "room".
    EXPECT_TRUE(bob->waitFor(
        std::regex("<< \\[[0-9:]+\\] alice \\(Alice\\) in dialog [^\\n]*\\[" + dialog + "\\]: hello from alice\\n"),
        kStep))
        << bob->output();

    // Bob opens the dialog by its unescaped ID before sending, so his message goes into that
    // dialog.
    bob->writeLine("open " + (*created)[1]);
    bob->writeLine("send hello from bob");
    EXPECT_TRUE(alice->waitFor(
        std::regex("<< \\[[0-9:]+\\] bob \\(Bob\\) in dialog \"room\" \\[" + dialog + "\\]: hello from bob\\n"), kStep))
        << alice->output();

    alice->writeLine("quit");
    bob->writeLine("quit");
    EXPECT_EQ(alice->wait(kStep), 0) << alice->output();
    EXPECT_EQ(bob->wait(kStep), 0) << bob->output();
    // An exit status of 0 does not show errors that were only printed, so each output is also
    // searched for "error:".
    EXPECT_EQ(alice->output().find("error:"), std::string::npos) << alice->output();
    EXPECT_EQ(bob->output().find("error:"), std::string::npos) << bob->output();
}

}  // namespace
}  // namespace palora::test
