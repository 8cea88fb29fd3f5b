// P1b (catching up with a backlog through "/sync" pages) and P6 (a message's way from the
// service to the application).

#include "BenchSyncDelegate.hpp"
#include "Benchmarks.hpp"
#include "NodeSocketClient.hpp"
#include "RawHttp.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/MessageDelivery.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

#include <map>
#include <thread>

namespace palora::bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPage = 30;

std::shared_ptr<BenchSyncDelegate> delegate() {
    auto current = std::dynamic_pointer_cast<BenchSyncDelegate>(KSSDKCore::sharedInstance().syncDelegate.lock());
    return current;
}

/// The library: from the "sync" event announcing the newest key until the last page is
/// delivered. Returns the messages delivered.
std::size_t libraryCatchUp(BenchContext& context, long lastKey, double& seconds) {
    auto& manager = KSSyncManager::sharedInstance();
    auto watcher = delegate();
    manager.resetKeys();
    // Each round pulls the same messages again: they count as new each time.
    MessageDelivery::sharedInstance().reset();
    watcher->received = 0;
    watcher->lastKey = 0;
    const auto start = Clock::now();
    context.service().post("/socket/sync",
                           {{"app", context.appKey}, {"user", "bench-a"}, {"payload", {{"m", lastKey}}}});
    BenchContext::waitFor([&] { return watcher->lastKey >= lastKey && !manager.isMessagePullInFlight(); });
    seconds = BenchContext::seconds(Clock::now() - start);
    return watcher->received;
}

/// The baseline: the same pages pulled and parsed by a raw libcurl loop.
std::size_t rawCatchUp(RawHttp& http, const std::string& url, const RawHttp::Headers& headers, double& seconds,
                       std::string& failure) {
    std::size_t received = 0;
    std::string key;
    const auto start = Clock::now();
    for (;;) {
        auto response = http.perform("POST", url, headers, key.empty() ? "" : "m=" + key);
        // As the library does: a pull lost on its way (the server ends its HTTP/2 connection
        // after so many requests) is sent once more at once.
        if (!response.error.empty()) response = http.perform("POST", url, headers, key.empty() ? "" : "m=" + key);
        if (!response.error.empty() || response.status != 200) {
            failure = response.error.empty() ? "HTTP " + std::to_string(response.status) : response.error;
            break;
        }
        Json page = Json::parse(response.body, nullptr, false);
        const Json* messages = page.is_object() && page.contains("messages") ? &page["messages"] : nullptr;
        if (!messages || !messages->is_array()) {
            failure = "a page without messages";
            break;
        }
        received += messages->size();
        if (messages->size() < kPage) break;
        key = std::to_string(page["sync_key"].value("m", 0L));
    }
    seconds = BenchContext::seconds(Clock::now() - start);
    return received;
}

RawHttp::Headers headersOf(const std::string& token, const std::string& contentType) {
    auto& session = KSUserSessionManager::sharedInstance();
    auto own = session.paloraUserAccessToken();
    session.setPaloraUserAccessToken(token);
    auto headers = KSRequest::paloraHeader();
    session.setPaloraUserAccessToken(own);
    headers.erase("Content-Encoding");
    if (!contentType.empty()) headers["Content-Type"] = contentType;
    return headers;
}

}  // namespace

void syncCatchUp(BenchContext& context, BenchReport& report) {
    const int n = context.count(20000, 300);
    BenchRow row{"P1b catch-up " + std::to_string(n), "ms", 1.15};
    const long lastKey =
        context.service()
            .post("/seed/messages", {{"app", context.appKey}, {"from", "bench-b"}, {"to", "bench-a"}, {"count", n}})
            .value("lastKey", 0L);
    auto& core = KSSDKCore::sharedInstance();
    RawHttp http(core.configuration.caBundle);
    const auto headers = headersOf(*core.paloraUserAccessToken(), "application/x-www-form-urlencoded; charset=utf-8");
    const std::string url = KSRequest::baseServerURL() + KSRequest::apiVersion + "/sync";
    std::string failure;
    // A round whose raw pull fails in transport (libcurl 7.88 fails a request left out by the
    // server's GOAWAY) is reported and run again, as often as there are rounds at most: the
    // count of such failures stays in the note.
    std::map<std::string, int> lost;
    int extra = 0;
    for (int round = 0; round < context.options.rounds + extra && failure.empty(); ++round) {
        for (int side = 0; side < 2 && failure.empty(); ++side) {
            double seconds = 0;
            if ((side == 0) == (round % 2 == 0)) {
                auto received = libraryCatchUp(context, lastKey, seconds);
                if (received != static_cast<std::size_t>(n))
                    failure = "the library delivered " + std::to_string(received) + " of " + std::to_string(n);
                row.library.push_back(seconds * 1000);
            } else {
                std::string transport;
                auto received = rawCatchUp(http, url, headers, seconds, transport);
                if (!transport.empty()) {
                    ++lost["raw: " + transport];
                    if (extra < context.options.rounds)
                        ++extra;
                    else
                        failure = transport;
                    continue;
                }
                if (received != static_cast<std::size_t>(n))
                    failure = "the raw loop read " + std::to_string(received) + " of " + std::to_string(n);
                row.baseline.push_back(seconds * 1000);
            }
        }
    }
    row.note = std::to_string(n) + " messages in pages of " + std::to_string(kPage) +
               "; the library's time includes the control request that sends the announcement";
    for (const auto& [what, count] : lost)
        row.note += "; rounds lost and run again: " + std::to_string(count) + "x " + what;
    if (!failure.empty()) row.failure = failure;
    report.add(std::move(row));
}

void messageLatency(BenchContext& context, BenchReport& report) {
    const int samples = context.count(50, 10);
    BenchRow row{"P6 message latency p50", "ms", 1.5};
    auto& core = KSSDKCore::sharedInstance();
    auto& manager = KSSyncManager::sharedInstance();
    const std::string ownToken = *core.paloraUserAccessToken();
    auto senderToken = context.logIn("bench-b", /*keep=*/false);
    if (!senderToken || !manager.webSocket) {
        row.failure = senderToken ? "the socket is not up" : "the sender could not log in";
        report.add(std::move(row));
        return;
    }
    const std::string form = "application/x-www-form-urlencoded; charset=utf-8";
    const auto senderHeaders = headersOf(*senderToken, form);
    const auto ownHeaders = headersOf(ownToken, form);
    const std::string base = KSRequest::baseServerURL() + KSRequest::apiVersion;
    RawHttp sender(core.configuration.caBundle);
    RawHttp puller(core.configuration.caBundle);
    // The baseline's socket half is Node's client, as another user of another application: a
    // second socket of the library's user would be told its session is duplicated.
    const auto [socketApp, socketHeaders] = newSocketApp(context, "bench-latency-node");
    auto watcher = delegate();
    std::string failure;
    int sequence = 0;
    for (int round = 0; round < context.options.rounds && failure.empty(); ++round) {
        std::vector<double> latencies, pulls;
        for (int i = 0; i < samples && failure.empty(); ++i) {
            // The library: from the message stored (the middle of the sender's round trip) to
            // messagesReceived.
            const std::string text = "latency-" + std::to_string(++sequence);
            watcher->arrivals[text] = {};
            RawHttp::Response sent;
            Clock::time_point begun, answered;
            std::thread send([&] {
                begun = Clock::now();
                sent = sender.perform("POST", base + "/users/bench-a/messages", senderHeaders, "text=" + text);
                answered = Clock::now();
            });
            const bool arrived = BenchContext::waitFor([&] { return watcher->arrivals[text] != Clock::time_point{}; },
                                                       std::chrono::seconds(20));
            send.join();
            if (!arrived || sent.status != 200) {
                failure = arrived ? "the send failed: " + sent.error + " " + std::to_string(sent.status)
                                  : "a message did not arrive";
                break;
            }
            latencies.push_back(BenchContext::seconds(watcher->arrivals[text] - (begun + (answered - begun) / 2)) *
                                1000);

            // The baseline's first part: a raw pull that finds nothing new.
            const auto start = Clock::now();
            auto pulled = puller.perform("POST", base + "/sync", ownHeaders, "m=" + std::to_string(watcher->lastKey));
            pulls.push_back(BenchContext::seconds(Clock::now() - start) * 1000);
            if (pulled.status != 200)
                failure = "the raw pull failed: " +
                          (pulled.error.empty() ? "HTTP " + std::to_string(pulled.status) : pulled.error);
        }
        if (!failure.empty()) break;
        // Its second part: an event, half an acknowledged round trip of Node's client. A failed
        // or lost ack fails the row.
        auto node = runNodeSocketClient(context, socketApp, socketHeaders, 0, samples, std::chrono::seconds(10));
        if (!node.failure.empty()) {
            failure = "the baseline's socket: " + node.failure;
            break;
        }
        row.library.push_back(median(latencies));
        row.baseline.push_back(median(pulls) + median(node.acks) / 2);
    }
    row.note = std::to_string(samples) +
               " messages a round; baseline = raw \"/sync\" round trip + half an ack round trip of Node's "
               "socket.io client, medians of the round";
    if (!failure.empty()) row.failure = failure;
    report.add(std::move(row));
}

}  // namespace palora::bench
