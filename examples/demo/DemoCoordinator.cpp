/*
 * Runs a scripted two-user demo. It spawns two copies of the program as users A and B, sends each
 * one JSON commands over its standard input, checks their answers and, when a control interface of
 * a local service is configured, checks what the service recorded. run() calls prepare and
 * startUsers and then a fixed list of steps. Each step opens a transcript section and throws
 * StepFailed at its first mismatch, which ends the run with status 1. Steps share members:
 * dialogID_ from createDialog feeds later sends, and dialogMessages_ collects the messages whose
 * receipts are checked. Without control_, service-side checks become skipped lines or take another
 * path.
 */
#include "DemoCoordinator.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace palora::demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The users speak JSON, one object per line.
bool send(ChildProcess& process, const Json& message) { return process.writeLine(message.dump()); }

// The next line that parses as JSON, or none once `deadline` passes or the process closed its
// output.
std::optional<Json> receive(ChildProcess& process, Clock::time_point deadline) {
    // Lines that are not JSON are skipped; the loop ends when readLine yields nothing, which
    // happens at the deadline or at end of output.
    while (auto line = process.readLine(deadline)) {
        Json message = Json::parse(*line, nullptr, false);
        if (!message.is_discarded()) return message;
    }
    return std::nullopt;
}

// Closes the process's input and waits up to `grace` for it to exit: its exit status, or -1
// (a process still running then is ended when its object goes).
int finish(ChildProcess& process, std::chrono::milliseconds grace) {
    process.closeInput();
    // When wait yields no status, -1 is returned.
    return process.wait(grace).value_or(-1);
}

/// Ends the step it is thrown in: the transcript names the step and the reason.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each digit is one random_device draw taken modulo 16. run_ uses six digits, which makes IDs such
// as "alice-" plus six hex digits, so separate runs do not collide on a shared service.
std::string randomHex(std::size_t digits) {
    std::random_device device;
    std::string out;
    const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < digits; ++i) out += hex[device() % 16];
    return out;
}

// Nanosecond differences are printed in milliseconds with one decimal: 1234567 becomes "1.2 ms".
std::string milliseconds(std::int64_t nanoseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(nanoseconds) / 1e6);
    return text;
}

std::string seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// String items are shown without quotes and other items as JSON text: ["a", 1] becomes "[a, 1]".
std::string joined(const Json& list) {
    std::string out;
    for (const auto& item : list)
        out += (out.empty() ? "" : ", ") + (item.is_string() ? item.get<std::string>() : item.dump());
    return "[" + out + "]";
}

// An empty value unsets the variable, so the users do not inherit a stale value from the
// coordinator's own environment.
void setEnvironment(const char* name, const std::string& value) {
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

// Numeric IDs become their JSON text (42 gives "42"). Any other type gives "", which callers treat
// as a missing ID.
std::string textOf(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return "";
}

}  // namespace

// Both users' IDs share run_, so they belong to this run only.
DemoCoordinator::DemoCoordinator(examples::ServiceSettings settings, Options options)
    : settings_(std::move(settings)), options_(options), run_(randomHex(6)) {
    a_.label = "A";
    a_.id = "alice-" + run_;
    a_.name = "Alice";
    b_.label = "B";
    b_.id = "bob-" + run_;
    b_.name = "Bob";
}

// Each process that still exists gets 2 s to exit. The data is removed only when this object made
// the directory itself and keepData is off.
DemoCoordinator::~DemoCoordinator() {
    for (User* user : {&a_, &b_})
        if (user->process) finish(*user->process, 2s);
    std::error_code ignored;
    if (ownDataRoot_ && !options_.keepData) std::filesystem::remove_all(dataRoot_, ignored);
}

int DemoCoordinator::run() {
    try {
        prepare();
        std::printf("PaloraCore demo: A (%s) and B (%s), one process each, against %s%s\n", a_.id.c_str(),
                    b_.id.c_str(), settings_.baseURL.c_str(), options_.shortMode ? " (short mode)" : "");
        std::printf("application %s, data in %s\n", settings_.appKey.c_str(), dataRoot_.c_str());
        std::fflush(stdout);
        startUsers();
        // The steps run in this order through member pointers; a StepFailed from any step skips
        // the rest and goes to the catch below.
        for (auto step : {&DemoCoordinator::initialize, &DemoCoordinator::login, &DemoCoordinator::createDialog,
                          &DemoCoordinator::dialogLists, &DemoCoordinator::messages, &DemoCoordinator::receipts,
                          &DemoCoordinator::publicChannel, &DemoCoordinator::onlineUsers, &DemoCoordinator::upload,
                          &DemoCoordinator::push, &DemoCoordinator::profile, &DemoCoordinator::droppedTransport,
                          &DemoCoordinator::logout})
            (this->*step)();
        // After the last step each process gets 10 s to exit on its own; any status other than 0,
        // including -1, fails the run.
        for (User* user : {&a_, &b_}) {
            const int status = finish(*user->process, 10s);
            if (status != 0) throw StepFailed(user->label + "'s process ended with status " + std::to_string(status));
        }
    } catch (const StepFailed& failure) {
        transcript_.failed(failure.what());
        return 1;
    }
    transcript_.passed();
    return 0;
}

void DemoCoordinator::prepare() {
    // control_ is first built with the possibly empty app key so that it can register an
    // application, and it is rebuilt below once the new key exists.
    if (!settings_.controlURL.empty()) control_.emplace(settings_.controlURL, settings_.caFile, settings_.appKey);
    if (settings_.appKey.empty()) {
        // Only the local service can be given an application: a fresh one for this run.
        if (!control_) throw StepFailed("no application: set --app-key and --app-secret");
        settings_.appKey = "demo-" + run_;
        settings_.appSecret = randomHex(32);
        std::string error;
        if (!control_->post("/apps", Json{{"key", settings_.appKey}, {"secret", settings_.appSecret}}, error))
            throw StepFailed("registering the application: " + error);
        control_.emplace(settings_.controlURL, settings_.caFile, settings_.appKey);
    }
    if (!settings_.dataDirectory.empty()) {
        dataRoot_ = settings_.dataDirectory;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "palora-demo.XXXXXX").string();
        // mkdtemp fills in the six X's in place, and pattern.data() is writable here, so pattern
        // then names the new directory.
        if (!::mkdtemp(pattern.data())) throw StepFailed("cannot make a data directory in " + pattern);
        dataRoot_ = pattern;
        ownDataRoot_ = true;
    }
}

void DemoCoordinator::startUsers() {
    // The users read the service settings from the environment: the secret stays off their
    // command lines.
    setEnvironment("PALORA_BASE_URL", settings_.baseURL);
    setEnvironment("PALORA_CHAT_URL", settings_.chatURL);
    setEnvironment("PALORA_LOG_URL", settings_.logURL);
    setEnvironment("PALORA_MEDIA_URL", settings_.mediaURL);
    setEnvironment("PALORA_CA_FILE", settings_.caFile);
    setEnvironment("PALORA_APP_KEY", settings_.appKey);
    setEnvironment("PALORA_APP_SECRET", settings_.appSecret);
    // These two are unset in the users' environment, so only the coordinator uses the control
    // interface.
    setEnvironment("PALORA_CONTROL_URL", "");
    setEnvironment("PALORA_SERVICE_STATE", "");
    for (User* user : {&a_, &b_}) {
        // Each user gets its own subdirectory, named by its label ("A" or "B").
        const auto data = dataRoot_ / user->label;
        std::filesystem::create_directories(data);
        user->process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/proc/self/exe", "--user", "--data-dir", data.string()},
            ChildProcess::ErrorOutput::inherited);
        if (!user->process->started()) throw StepFailed("cannot start the process of " + user->label);
    }
}

// Progress events are drawn and skipped. Any other answer must carry "ok": true, or its "error"
// (or "?") ends the step.
Json DemoCoordinator::call(User& user, Json command, std::chrono::seconds timeout) {
    const std::string op = command.value("op", "");
    if (!send(*user.process, command)) throw StepFailed(user.label + "'s process is gone");
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto answer = receive(*user.process, deadline);
        // No answer and an ended output means the process died; no answer while the output is open
        // means the timeout passed.
        if (!answer && user.process->outputEnded())
            throw StepFailed(user.label + "'s process ended before it reported " + op);
        if (!answer)
            throw StepFailed(user.label + " did not report " + op + " within " + std::to_string(timeout.count()) +
                             " s");
        if (answer->value("event", "") == "progress") {
            transcript_.progress(answer->value("percent", 0));
            continue;
        }
        if (!answer->value("ok", false)) throw StepFailed(user.label + " " + op + ": " + answer->value("error", "?"));
        return *answer;
    }
}

std::pair<Json, Json> DemoCoordinator::callBoth(const Json& command, std::chrono::seconds timeout) {
    // B gets the command first so both users work on it at once. A's answer is then read through
    // call(), and B's deadline starts only after that, so B can take up to `timeout` beyond A's
    // answer.
    if (!send(*b_.process, command)) throw StepFailed("B's process is gone");
    Json first = call(a_, command, timeout);
    // B's answer is read as call() would, with the command already sent.
    const auto deadline = Clock::now() + timeout;
    auto answer = receive(*b_.process, deadline);
    if (!answer && b_.process->outputEnded())
        throw StepFailed("B's process ended before it reported " + command.value("op", ""));
    if (!answer) throw StepFailed("B did not report " + command.value("op", "") + " in time");
    if (!answer->value("ok", false))
        throw StepFailed("B " + command.value("op", "") + ": " + answer->value("error", "?"));
    return {first, *answer};
}

Json DemoCoordinator::awaitControl(const std::string& path, const std::function<bool(const Json&)>& condition,
                                   const std::string& what, std::chrono::seconds timeout) {
    // The deadline is checked only after a request and a test of its answer, so at least one
    // attempt is always made. The reported error is the one left by the latest failed request.
    const auto deadline = Clock::now() + timeout;
    std::string error;
    while (true) {
        auto answer = control_->get(path, error);
        if (answer && condition(*answer)) return *answer;
        if (Clock::now() >= deadline)
            throw StepFailed("the service did not see " + what + (error.empty() ? "" : " (" + error + ")"));
        // The control interface is asked, not waited on: a short pause between questions.
        std::this_thread::sleep_for(50ms);
    }
}

void DemoCoordinator::skipped(const std::string& what) {
    transcript_.line("skipped: " + what + " (no control interface of a local service)");
}

// Both answers report their "ms"; the library version is taken from A's answer only.
void DemoCoordinator::initialize() {
    transcript_.begin("initialize");
    auto [a, b] = callBoth(Json{{"op", "init"}});
    transcript_.line("A and B: local store open (A " + std::to_string(a.value("ms", 0)) + " ms, B " +
                     std::to_string(b.value("ms", 0)) + " ms), PaloraCore " + a.value("version", "?"));
}

void DemoCoordinator::login() {
    transcript_.begin("login");
    for (User* user : {&a_, &b_}) {
        auto answer = call(*user, Json{{"op", "login"}, {"id", user->id}, {"name", user->name}});
        // A login that succeeds but reports another user ID still fails the step.
        if (answer.value("userID", "") != user->id) throw StepFailed(user->label + " is not logged in as " + user->id);
    }
    transcript_.line("A logged in as " + a_.id + " (" + a_.name + "), B as " + b_.id + " (" + b_.name + ")");
    if (!control_) return skipped("both sockets connected");
    awaitControl(
        "/socket/clients",
        [&](const Json&) {
            std::string error;
            return !control_->connectedSockets(a_.id, error).empty() &&
                   !control_->connectedSockets(b_.id, error).empty();
        },
        "both users' sockets connected");
    transcript_.line("the service sees a connected socket of each");
}

void DemoCoordinator::createDialog() {
    transcript_.begin("group dialog");
    const std::string name = "Demo " + run_;
    auto answer = call(a_, Json{{"op", "request"},
                                {"method", "POST"},
                                {"path", "/dialogs"},
                                {"parameters", {{"name", name}, {"members", {b_.id}}}}});
    const Json dialog = answer["value"];
    // The dialog ID may come back as a string or a number; textOf makes both into text, and a
    // missing ID gives "", which fails.
    dialogID_ = dialog.is_object() ? textOf(dialog.value("id", Json())) : "";
    if (dialogID_.empty()) throw StepFailed("the service's answer has no dialog ID: " + dialog.dump());
    transcript_.line("A created " + quoted(name) + " (id " + dialogID_ + ") with B; members " +
                     joined(dialog.value("members", Json::array())));
}

void DemoCoordinator::dialogLists() {
    transcript_.begin("dialog lists");
    for (User* user : {&a_, &b_}) {
        auto answer = call(*user, Json{{"op", "request"}, {"method", "GET"}, {"path", "/dialogs"}});
        const Json list = answer["value"];
        bool found = false;
        if (list.is_array())
            for (const auto& dialog : list)
                found = found || (dialog.is_object() && textOf(dialog.value("id", Json())) == dialogID_);
        if (!found) throw StepFailed(user->label + "'s dialog list lacks " + dialogID_ + ": " + list.dump());
        transcript_.line(user->label + " lists " + std::to_string(list.size()) + " dialog(s), " + dialogID_ +
                         " among them");
    }
}

std::vector<Json> DemoCoordinator::exchange(User& from, User& to, const std::vector<std::string>& texts,
                                            const std::string& channel) {
    std::vector<Json> arrivals;
    for (const auto& text : texts) {
        // An empty `channel` sends to the dialog made earlier; otherwise the text goes to that
        // channel.
        const Json send = channel.empty() ? Json{{"op", "send"}, {"to", "dialog"}, {"id", dialogID_}, {"text", text}}
                                          : Json{{"op", "send"}, {"to", "channel"}, {"id", channel}, {"text", text}};
        auto sent = call(from, send);
        auto awaited = call(to, Json{{"op", "await"}, {"texts", {text}}});
        // The await names one text, so arrivals[0] is its record; exactly one copy is required,
        // and a duplicate fails the step as well as a missing one.
        Json arrival = awaited["arrivals"][0];
        if (arrival.value("copies", 0) != 1)
            throw StepFailed(quoted(text) + " arrived " + std::to_string(arrival.value("copies", 0)) + " times");
        // All three times are in nanoseconds; both printed delays are measured from the sender's
        // startedAt.
        const std::int64_t started = sent.value("startedAt", std::int64_t{0});
        transcript_.line(from.label + " -> " + to.label + " " + quoted(text) + ": stored after " +
                         milliseconds(sent.value("storedAt", std::int64_t{0}) - started) + ", messagesReceived after " +
                         milliseconds(arrival.value("at", std::int64_t{0}) - started));
        arrivals.push_back(arrival);
    }
    return arrivals;
}

void DemoCoordinator::messages() {
    transcript_.begin("messages");
    // In short mode there are 2 messages each way, 4 in all, otherwise 4 each way, 8 in all.
    const int count = options_.shortMode ? 2 : 4;
    std::string error;
    std::size_t pullsBefore = 0;
    if (control_)
        if (auto requests = control_->get("/requests", error, "path=/api/v3/sync")) pullsBefore = requests->size();
    std::vector<std::string> toB, toA;
    for (int i = 1; i <= count; ++i) {
        toB.push_back("Hello Bob, " + std::to_string(i) + " of " + std::to_string(count));
        toA.push_back("Hi Alice, " + std::to_string(i) + " of " + std::to_string(count));
    }
    // dialogMessages_ keeps A's messages first, then B's, for the receipt checks.
    for (auto& arrival : exchange(a_, b_, toB)) dialogMessages_.push_back(arrival["message"]);
    for (auto& arrival : exchange(b_, a_, toA)) dialogMessages_.push_back(arrival["message"]);
    if (!control_) return skipped("counting the /sync pulls");
    auto requests = control_->get("/requests", error, "path=/api/v3/sync");
    if (!requests) throw StepFailed(error);
    transcript_.line("each announced by a \"sync\" event and fetched with POST /sync: " +
                     std::to_string(requests->size() - pullsBefore) + " pulls seen by the service");
}

void DemoCoordinator::receipts() {
    transcript_.begin("receipts");
    // The lambda returns void, so `return skipped(...)` just ends it.
    auto seenByService = [&](const std::string& status) {
        if (!control_) return skipped("the service's record of " + status + " receipts");
        awaitControl(
            "/receipts",
            [&](const Json& receipts) {
                for (const auto& message : dialogMessages_) {
                    const std::string id = textOf(message.value("id", Json()));
                    const std::string sender = textOf(message.value("sender_id", Json()));
                    // The reader expected for each message is the user who did not send it.
                    const std::string reader = sender == a_.id ? b_.id : a_.id;
                    // Every message needs an entry with a receipt of this status from its reader;
                    // while any one is missing the poll goes on, up to 5 s.
                    if (!receipts.contains(id)) return false;
                    bool found = false;
                    for (const auto& receipt : receipts[id])
                        found =
                            found || (receipt.value("status", "") == status && receipt.value("user_id", "") == reader);
                    if (!found) return false;
                }
                return true;
            },
            status + " receipts of every message", 5s);
        transcript_.line("the service holds a " + status + " receipt from the recipient of each of the " +
                         std::to_string(dialogMessages_.size()) + " messages");
    };
    // Queued as each message arrived; the receipt cycle posts them within 10 seconds.
    const auto started = Clock::now();
    // 25 s leaves room for more than two 10-second cycles.
    callBoth(Json{{"op", "awaitReceiptsPosted"}}, 25s);
    transcript_.line("received receipts posted by the 10-second cycle (" + seconds(Clock::now() - started) +
                     " into this step)");
    seenByService("received");
    auto [a, b] = callBoth(Json{{"op", "markRead"}});
    const auto marked = Clock::now();
    callBoth(Json{{"op", "awaitReceiptsPosted"}}, 25s);
    // The total is the sum of the two users' "marked" counts.
    transcript_.line("A and B read " + std::to_string(a.value("marked", 0) + b.value("marked", 0)) +
                     " messages; read receipts posted " + seconds(Clock::now() - marked) + " later");
    seenByService("read");
}

void DemoCoordinator::publicChannel() {
    transcript_.begin("public channel");
    const std::string channel = "lobby-" + run_;
    callBoth(Json{{"op", "joinChannel"}, {"channel", channel}});
    if (control_) {
        awaitControl(
            "/chat/channels",
            [&](const Json& channels) {
                if (!channels.contains(channel)) return false;
                const Json& members = channels[channel];
                return std::find(members.begin(), members.end(), Json(a_.id)) != members.end() &&
                       std::find(members.begin(), members.end(), Json(b_.id)) != members.end();
            },
            "both users in " + channel);
        transcript_.line("A and B joined " + channel + " (the service lists both)");
    } else {
        transcript_.line("A and B joined " + channel);
    }
    std::vector<std::string> texts;
    for (int i = 1; i <= 3; ++i) texts.push_back("News " + std::to_string(i) + " in " + channel);
    auto arrivals = exchange(a_, b_, texts, channel);

    // The ID of the third and last channel message is where B pages back from.
    const std::string last = textOf(arrivals.back()["message"].value("id", Json()));
    // The page before the last message holds the two before it, which B received live: the
    // library hands each message over once, so the page brings B nothing new.
    auto history = call(b_, Json{{"op", "history"}, {"channel", channel}, {"from", last}});
    // The page must be exactly an empty array and must still give a "next" position, which shows
    // earlier messages exist.
    if (history["texts"] != Json::array())
        throw StepFailed("history before " + last + " brought " + history["texts"].dump() +
                         " again, which B had received live");
    if (history["next"].is_null()) throw StepFailed("history before " + last + " found no earlier message");
    transcript_.line("B paged back from message " + last +
                     ": the 2 messages before it came live already, not again; "
                     "next from " +
                     textOf(history["next"]));

    callBoth(Json{{"op", "leaveChannel"}, {"channel", channel}});
    // transcript_.line returns void, so its call can be returned here.
    if (!control_) return transcript_.line("A and B left " + channel);
    awaitControl(
        "/chat/channels",
        [&](const Json& channels) { return !channels.contains(channel) || channels[channel].empty(); },
        "both users leaving " + channel);
    transcript_.line("A and B left " + channel + " (the service lists nobody)");
}

void DemoCoordinator::onlineUsers() {
    transcript_.begin("online users");
    call(a_, Json{{"op", "subscribeOnline"}});
    auto report = [&](const std::string& what, bool present) {
        // awaitOnline answers once A's observer shows B present or absent, as asked.
        auto answer = call(a_, Json{{"op", "awaitOnline"}, {"user", b_.id}, {"present", present}});
        transcript_.line(what + ": A is told " + std::to_string(answer.value("count", 0)) + " online " +
                         joined(answer["users"]));
    };
    report("A subscribed", true);
    // Going to the background closes B's socket, so A should then see B absent.
    call(b_, Json{{"op", "background"}});
    report("B went to the background (socket closed)", false);
    call(b_, Json{{"op", "foreground"}});
    report("B came back (socket connected)", true);
    auto answer = call(a_, Json{{"op", "unsubscribeOnline"}});
    transcript_.line("A unsubscribed; counts seen by its observer: " + joined(answer["counts"]));
}

void DemoCoordinator::upload() {
    transcript_.begin("image upload");
    // Short mode uses a 96x64 image instead of 1000x750.
    const int width = options_.shortMode ? 96 : 1000;
    const int height = options_.shortMode ? 64 : 750;
    transcript_.line("A uploads a " + std::to_string(width) + "x" + std::to_string(height) + " pixel image");
    // Progress events drawn by call() during the upload are closed off by endProgress below.
    auto answer = call(a_, Json{{"op", "upload"}, {"width", width}, {"height", height}}, 60s);
    transcript_.endProgress();
    transcript_.line("uploaded in " + std::to_string(answer.value("uploadMs", 0)) + " ms as " +
                     answer.value("publicID", ""));
    transcript_.line("delivery:  " + answer.value("full", ""));
    transcript_.line("thumbnail: " + answer.value("thumbnail", ""));
    transcript_.line("private:   " + answer.value("private", ""));
    char difference[32];
    // The mean difference between the uploaded and the fetched image is printed with two decimals.
    std::snprintf(difference, sizeof difference, "%.2f", answer.value("meanDifference", 0.0));
    transcript_.line("fetched back: " + std::to_string(answer.value("fullBytes", 0)) + " bytes, " +
                     answer.value("pixels", "") + " pixels, mean difference " + difference +
                     " per channel; thumbnail " + std::to_string(answer.value("thumbnailBytes", 0)) + " bytes");
}

void DemoCoordinator::push() {
    transcript_.begin("push registration");
    const std::string player = "demo-player-" + run_;
    // The token is 64 random hex digits, and the player ID includes run_, so the service check
    // below matches only this run's device.
    auto answer = call(a_, Json{{"op", "registerPush"}, {"player", player}, {"token", randomHex(64)}});
    if (!answer.value("registeredPush", false)) throw StepFailed("registeredPush is not set");
    transcript_.line("A registered device " + player + " (registeredPush set)");
    if (!control_) return skipped("the service's record of the device");
    awaitControl(
        "/push/devices",
        [&](const Json& devices) {
            if (!devices.contains(a_.id)) return false;
            // Any of A's devices with this player_id satisfies the check.
            for (const auto& device : devices[a_.id])
                if (device.value("player_id", "") == player) return true;
            return false;
        },
        "A's device");
    transcript_.line("the service holds " + player + " for " + a_.id);
}

void DemoCoordinator::profile() {
    transcript_.begin("profile update");
    const std::string name = "Bob (" + run_ + ")";
    auto answer = call(b_, Json{{"op", "updateProfile"}, {"name", name}});
    // The name must match both locally and, below, in A's fetch of B's profile through the
    // service.
    if (answer.value("currentUserName", "") != name)
        throw StepFailed("B's stored name is " + quoted(answer.value("currentUserName", "")));
    transcript_.line("B renamed itself " + quoted(name) + " (stored locally)");
    auto seen = call(a_, Json{{"op", "request"}, {"method", "GET"}, {"path", "/users/" + b_.id}});
    const std::string seenName = seen["value"].is_object() ? seen["value"].value("user_name", "") : "";
    if (seenName != name) throw StepFailed("A sees B as " + quoted(seenName));
    transcript_.line("A fetches B's profile: " + quoted(seenName));
}

void DemoCoordinator::droppedTransport() {
    transcript_.begin("dropped socket");
    call(b_, Json{{"op", "connectionStatuses"}});  // from here on
    std::string error;
    const auto dropped = Clock::now();
    std::vector<std::string> sockets;
    if (control_) {
        // The dropped sockets are kept so that B's socket after reconnecting can be told apart
        // from them.
        sockets = control_->connectedSockets(b_.id, error);
        if (sockets.empty()) throw StepFailed("B has no connected socket to drop " + error);
        for (const auto& socket : sockets)
            if (!control_->post("/socket/drop", Json{{"socketId", socket}}, error)) throw StepFailed(error);
        transcript_.line("the service cut B's transport (no close frame)");
    } else {
        call(b_, Json{{"op", "background"}});
        transcript_.line("skipped: cutting B's transport (no control interface); B went to the background instead");
    }
    const int count = options_.shortMode ? 2 : 3;
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) texts.push_back("While you were away, " + std::to_string(i));
    // The texts are sent one after another without waiting for B, so they pile up while B is away.
    for (const auto& text : texts) call(a_, Json{{"op", "send"}, {"to", "dialog"}, {"id", dialogID_}, {"text", text}});
    if (control_) {
        // This check runs after all the sends, so B may already be back.
        const bool away = control_->connectedSockets(b_.id, error).empty();
        transcript_.line("A sent " + std::to_string(count) + " messages " +
                         (away ? "while B was disconnected" : "(B had already reconnected)"));
    } else {
        transcript_.line("A sent " + std::to_string(count) + " messages");
        call(b_, Json{{"op", "foreground"}});
    }
    // One await covers all the texts, with 30 s to allow for the reconnect.
    auto awaited = call(b_, Json{{"op", "await"}, {"texts", texts}}, 30s);
    for (const auto& arrival : awaited["arrivals"]) {
        if (arrival.value("copies", 0) != 1)
            throw StepFailed(quoted(arrival.value("text", "")) + " arrived " +
                             std::to_string(arrival.value("copies", 0)) + " times");
        dialogMessages_.push_back(arrival["message"]);
    }
    // The delay runs from the moment of the drop, as nanoseconds since the steady clock's epoch,
    // to the last arrival's "at".
    const std::int64_t last = awaited["arrivals"].back().value("at", std::int64_t{0});
    const std::int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(dropped.time_since_epoch()).count();
    transcript_.line("B reconnected and caught up on all " + std::to_string(count) + " " + milliseconds(last - start) +
                     (control_ ? " after the cut" : " after it went away"));
    auto statuses = call(b_, Json{{"op", "connectionStatuses"}})["statuses"];
    std::string path;
    // Each status is a string, and they are joined in order, as in "a -> b -> c".
    for (const auto& status : statuses) path += (path.empty() ? "" : " -> ") + status.get<std::string>();
    transcript_.line("B's connection state went " + path);
    if (!control_) return;
    auto now = control_->connectedSockets(b_.id, error);
    // Only the first connected socket is checked, and it must not be one of those dropped.
    if (now.empty() || std::find(sockets.begin(), sockets.end(), now.front()) != sockets.end())
        throw StepFailed("the service does not see a new socket of B");
    transcript_.line("the service sees B's new socket " + now.front());
}

void DemoCoordinator::logout() {
    transcript_.begin("logout");
    auto [a, b] = callBoth(Json{{"op", "logout"}});
    // -1 is shown when an answer lacks "cachedBefore".
    transcript_.line("A and B logged out: token, user ID and sync keys removed; dialog cache emptied (it held " +
                     std::to_string(a.value("cachedBefore", -1)) + " and " +
                     std::to_string(b.value("cachedBefore", -1)) + " dialogs)");
}

}  // namespace palora::demo
