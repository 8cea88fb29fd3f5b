// The "sync" event through the whole handler of the sync manager, with a user logged in: the
// real Socket.IO client, sync manager, request signing and response handler; only the network
// is played by the input, at the transport boundary (the WebSocket's frames and the HTTPS
// exchanges).
//
// Input: lines, each one thing the network does, in order:
//   S<text>    a "sync" event whose one argument is <text> (the payload as the service sends it)
//   F<frame>   any text frame from the server, as it is
//   H<b><body> the answer to the next HTTPS request: status 200/201/400/401/404/422/500/503 by
//              the byte <b> (mod 8), then the body
//   X          the next HTTPS request fails without an answer
// Requests that find no answer left fail without one, so every pull ends.
#include "FuzzCheck.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/socketio/EngineIOFrameReader.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "platform/socketio/SocketIOConnection.hpp"
#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSSDKCoreAppCustomDataDelegate.hpp>
#include <PaloraCore/KSSDKCoreEventsDelegate.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

using namespace palora;

namespace {

constexpr std::string_view kOpenFrame =
    R"(0{"sid":"fuzz-engine","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})";

// The server's side of one WebSocket: what the client sends is answered as the service
// answers it (the namespace CONNECT); what the server sends comes from the input, read by
// the same frame reader the network connection uses.
class PlayedConnection : public SocketIOConnection {
public:
    explicit PlayedConnection(Sink sink) : sink_(std::move(sink)) {}

    void receive(std::string_view frame) {
        if (finished_) return;
        auto step = reader_.text(frame);
        if (std::holds_alternative<EngineIOFrameReader::Unreadable>(step)) {
            finish("parse error");
        } else if (std::holds_alternative<EngineIOFrameReader::InvalidOpen>(step)) {
            finish("invalid open packet");
        } else if (auto* opened = std::get_if<EngineIOFrameReader::Opened>(&step)) {
            sink_(SocketIOConnectionOpened{opened->open});
        } else if (auto* received = std::get_if<EngineIOFrameReader::Received>(&step)) {
            sink_(SocketIOConnectionReceived{std::move(received->packet)});
        } else if (auto* control = std::get_if<EngineIOFrameReader::Control>(&step)) {
            if (control->type == EngineIOPacket::Type::close) finish("the server closed the session");
        }
    }
    bool finished() const { return finished_; }

    void sendMessage(std::string packet) override {
        // Socket.IO packets without the Engine.IO message prefix: "0" joins the namespace.
        if (!packet.empty() && packet[0] == '0') connectPending = true;
    }
    void close() override { finish("closed by the client"); }
    void abort() override { finish("aborted"); }

    bool connectPending = false;

private:
    void finish(std::string reason) {
        if (finished_) return;
        finished_ = true;
        sink_(SocketIOConnectionClosed{std::move(reason)});
    }

    Sink sink_;
    EngineIOFrameReader reader_;
    bool finished_ = false;
};

struct Network {
    std::weak_ptr<PlayedConnection> connection;
    std::deque<std::pair<HttpRequest, HttpClient::Completion>> requests;
    std::deque<HttpResponse> answers;
};

Network& network() {
    static Network n;
    return n;
}

struct Delegate : KSSDKCoreSyncDelegate, KSSDKCoreEventsDelegate, KSSDKCoreAppCustomDataDelegate {
    void messagesReceived(const std::vector<Json>& messages) override {
        check(MainQueue::shared().isMainThread());
        for (const auto& message : messages) check(message.is_object());
        delivered += messages.size();
    }
    std::optional<std::string> lastReceivedMessageIDInChannel(const std::string&) override { return std::nullopt; }
    void dialogEventReceived(const std::string&, const std::string&, const std::string&) override { ++events; }
    bool implementsAppCustomPushReceived() const override { return true; }
    void appCustomPushReceived(const std::string&) override { ++pushes; }
    std::size_t delivered = 0, events = 0, pushes = 0;
};

std::shared_ptr<Delegate>& delegate() {
    static auto d = std::make_shared<Delegate>();
    return d;
}

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    std::error_code ec;
    const auto dir = scratchDirectory("sync");
    std::filesystem::create_directories(dir, ec);

    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto& core = KSSDKCore::sharedInstance();
    core.configuration.dataDirectory = dir;
    core.configuration.baseURLOverride = "https://127.0.0.1:8443/api/";
    core.configuration.chatURLOverride = "https://127.0.0.1:8444";
    core.applicationKey = "fuzz-app";
    core.applicationSecret = "fuzz-secret";
    if (std::getenv("PALORA_FUZZ_DEBUG")) core.enableDebug();
    core.syncDelegate = delegate();
    core.dialogEventDelegate = delegate();
    core.customDataReceiver = delegate();

    HttpClient::shared().setExchange([](HttpRequest request, HttpClient::Completion completion) {
        // The service, or the log collector with a failure record.
        check(request.url.rfind("https://127.0.0.1:8443/api/", 0) == 0 ||
              request.url == KSSDKCore::sharedInstance().configuration.logCollectorURL);
        network().requests.emplace_back(std::move(request), std::move(completion));
    });
    SocketIOConnection::setFactory([](SocketIOConnection::Options, SocketIOConnection::Sink sink) {
        auto connection = std::make_shared<PlayedConnection>(std::move(sink));
        network().connection = connection;
        connection->receive(kOpenFrame);
        return connection;
    });

    auto& session = KSUserSessionManager::sharedInstance();
    session.clearCachedFields();
    session.setPaloraUserAccessToken("fuzz-token");
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, std::string("alice"));
}

// Runs what the main queue has, answering requests and the namespace CONNECT as they come,
// until nothing is left to do.
void settle() {
    auto& net = network();
    for (int round = 0; round < 10000; ++round) {
        MainQueue::shared().runPending();
        if (auto connection = net.connection.lock(); connection && connection->connectPending) {
            connection->connectPending = false;
            connection->receive(R"(40{"sid":"fuzz-socket"})");
            continue;
        }
        if (net.requests.empty()) return;
        auto [request, completion] = std::move(net.requests.front());
        net.requests.pop_front();
        HttpResponse response;
        if (net.answers.empty()) {
            response.error = "connection reset by the input";
        } else {
            response = std::move(net.answers.front());
            net.answers.pop_front();
        }
        completion(std::move(response));
    }
    check(false);  // a chain of requests that never ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setUpOnce();
    auto& manager = KSSyncManager::sharedInstance();
    auto& net = network();
    manager.resetKeys();
    manager.channelsSyncKeys.reset();
    manager.channelsPendingSyncKeys.reset();
    net.answers.clear();

    // A client that the last input disconnected is replaced; one that is connected stays.
    if (!manager.webSocket || !net.connection.lock() || net.connection.lock()->finished()) {
        manager.destroySocket();
        manager.initializeSyncing();
    }
    settle();
    check(manager.webSocket && manager.webSocket->status() == SocketIOClientStatus::connected);

    static const long statuses[] = {200, 201, 400, 401, 404, 422, 500, 503};
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const auto newline = input.find('\n');
        std::string_view line = input.substr(0, newline);
        input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
        if (line.empty()) continue;
        const char kind = line[0];
        line.remove_prefix(1);
        if (kind == 'S') {
            if (auto connection = net.connection.lock())
                connection->receive(
                    "42" +
                    Json::array({"sync", std::string(line)}).dump(-1, ' ', false, Json::error_handler_t::replace));
        } else if (kind == 'F') {
            if (auto connection = net.connection.lock()) connection->receive(line);
        } else if (kind == 'H' && !line.empty()) {
            HttpResponse response;
            response.status = statuses[static_cast<unsigned char>(line[0]) % 8];
            response.body = std::string(line.substr(1));
            net.answers.push_back(std::move(response));
        } else if (kind == 'X') {
            HttpResponse response;
            response.error = "no answer";
            net.answers.push_back(std::move(response));
        }
        settle();
    }
    // One turn of the pull loop (and a reconnection the input caused), in virtual time.
    MainQueue::shared().runFor(std::chrono::milliseconds(1001));
    settle();

    // Every pull the input caused has ended, and what the manager keeps is what it can use.
    check(!manager.isMessagePullInFlight());
    check(net.requests.empty());
    if (manager.syncKeys) check(manager.syncKeys->is_object());
    auto& core = KSSDKCore::sharedInstance();
    if (core.onlineUsers)
        for (const auto& user : *core.onlineUsers) check(user.is_object());
    return 0;
}
