// The demo's conductor: starts the two users (two processes of this program, each with its
// own data directory), gives them one step at a time, waits with a deadline for what they
// observed through the library, looks at what the service saw when its control interface is
// there, and prints the transcript.
#pragma once

#include "ChildProcess.hpp"
#include "ControlClient.hpp"
#include "ServiceSettings.hpp"
#include "Transcript.hpp"

#include <PaloraCore/Json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora::demo {

using examples::ChildProcess;

class DemoCoordinator {
public:
    struct Options {
        bool shortMode = false;  ///< fewer messages, a smaller image
        bool keepData = false;   ///< leave the users' data directories in place
    };

    DemoCoordinator(examples::ServiceSettings settings, Options options);
    ~DemoCoordinator();

    /// Runs every step; 0 when each was observed as it should be, 1 otherwise.
    int run();

private:
    struct User {
        std::string label;  ///< "A" or "B"
        std::string id;
        std::string name;
        std::unique_ptr<ChildProcess> process;
    };

    void prepare();
    void startUsers();
    /// Sends `command` to `user` and waits up to `timeout` for its answer; a failure or no
    /// answer ends the step.
    Json call(User& user, Json command, std::chrono::seconds timeout = std::chrono::seconds(20));
    /// The same command to both users at once; both answers.
    std::pair<Json, Json> callBoth(const Json& command, std::chrono::seconds timeout = std::chrono::seconds(20));
    /// Asks the control interface until `condition` holds on its answer to GET `path`.
    Json awaitControl(const std::string& path, const std::function<bool(const Json&)>& condition,
                      const std::string& what, std::chrono::seconds timeout = std::chrono::seconds(15));
    void skipped(const std::string& what);

    void initialize();
    void login();
    void createDialog();
    void dialogLists();
    void messages();
    void receipts();
    void publicChannel();
    void onlineUsers();
    void upload();
    void push();
    void profile();
    void droppedTransport();
    void logout();

    /// Sends `texts` from `from` to the group dialog (or `channel`) one by one, each awaited at
    /// `to`; one transcript line per message with the time from send to messagesReceived.
    std::vector<Json> exchange(User& from, User& to, const std::vector<std::string>& texts,
                               const std::string& channel = "");

    examples::ServiceSettings settings_;
    Options options_;
    std::optional<ControlClient> control_;
    Transcript transcript_;
    std::string run_;
    std::filesystem::path dataRoot_;
    bool ownDataRoot_ = false;
    User a_;
    User b_;
    std::string dialogID_;
    std::vector<Json> dialogMessages_;
};

}  // namespace palora::demo
