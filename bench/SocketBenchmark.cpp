// P2: server events into a handler, and acknowledged round trips, against Node's client.

#include "Benchmarks.hpp"
#include "platform/socketio/SocketIOClient.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

#include <cstdio>
#include <filesystem>

namespace palora::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct SocketRun {
    double seconds = 0;
    double cpuSeconds = 0;
    std::size_t events = 0;
    std::vector<double> acks;
    std::string failure;
};

/// A new application with one logged-in user, and the header set its socket sends.
std::pair<std::string, KSRequest::Headers> socketApp(BenchContext& context, const std::string& prefix) {
    auto& core = KSSDKCore::sharedInstance();
    auto& session = KSUserSessionManager::sharedInstance();
    const std::string ownKey = context.appKey, ownSecret = context.appSecret;
    const auto ownToken = session.paloraUserAccessToken();
    const std::string key = context.useNewApp(prefix);
    session.setPaloraUserAccessToken(std::nullopt);
    auto token = context.logIn("socket-user", /*keep=*/false);
    session.setPaloraUserAccessToken(token);
    auto headers = KSRequest::paloraHeader();
    context.appKey = core.applicationKey = ownKey;
    context.appSecret = core.applicationSecret = ownSecret;
    session.setPaloraUserAccessToken(ownToken);
    return {key, headers};
}

SocketRun librarySocket(BenchContext& context, int events, int acks) {
    SocketRun run;
    auto [app, headers] = socketApp(context, "bench-socket");
    SocketIOClientConfiguration configuration;
    configuration.extraHeaders = headers;
    configuration.caBundle = context.service().caFile();
    auto client = SocketIOClient::create(context.service().chatURL(), std::move(configuration));
    client->on("bench", [&run](const std::vector<Json>&, SocketIOAckEmitter&) { ++run.events; });
    client->connect();
    if (!BenchContext::waitFor([&] { return client->status() == SocketIOClientStatus::connected; },
                               std::chrono::seconds(20))) {
        run.failure = "the library's socket did not connect";
        return run;
    }
    const double cpuBefore = BenchContext::cpuSeconds();
    const auto start = Clock::now();
    context.service().post(
        "/socket/emit",
        {{"app", app}, {"event", "bench"}, {"args", {{{"text", "hello"}, {"n", 1}}}}, {"count", events}});
    BenchContext::waitFor([&] { return run.events >= static_cast<std::size_t>(events); });
    run.seconds = BenchContext::seconds(Clock::now() - start);
    run.cpuSeconds = BenchContext::cpuSeconds() - cpuBefore;
    for (int i = 0; i < acks && run.failure.empty(); ++i) {
        bool acked = false;
        const auto begun = Clock::now();
        client->emit("bench_ack", {i}, [&](std::vector<Json>, OptionalError error) {
            if (error) run.failure = "an ack failed: " + error->localizedDescription();
            acked = true;
        });
        BenchContext::waitFor([&] { return acked; }, std::chrono::seconds(20));
        run.acks.push_back(BenchContext::seconds(Clock::now() - begun) * 1000);
    }
    client->disconnect();
    if (run.events != static_cast<std::size_t>(events))
        run.failure = "the library's handler saw " + std::to_string(run.events) + " of " + std::to_string(events);
    return run;
}

SocketRun nodeSocket(BenchContext& context, int events, int acks) {
    SocketRun run;
    auto [app, headers] = socketApp(context, "bench-socket-node");
    Json config = {
        {"chatURL", context.service().chatURL()},
        {"caFile", context.service().caFile()},
        {"headers", headers},
        {"controlURL", context.service().state().value("controlURL", "")},
        {"app", app},
        {"events", events},
        {"acks", acks},
        {"modules", (std::filesystem::path(context.options.nodeClientScript).parent_path() / ".." / ".." / "devservice")
                        .lexically_normal()
                        .string()}};
    // Single quotes cannot occur in the JSON text of these values but are escaped all the same.
    std::string argument = config.dump();
    std::string quoted;
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = context.options.node + " " + context.options.nodeClientScript + " '" + quoted + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        run.failure = "node could not be started";
        return run;
    }
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    Json result = Json::parse(output, nullptr, false);
    if (status != 0 || !result.is_object()) {
        run.failure = "node's client failed (status " + std::to_string(status) + ")";
        return run;
    }
    run.seconds = result.value("seconds", 0.0);
    run.cpuSeconds = result.value("cpuSeconds", 0.0);
    run.events = result.value("events", 0UL);
    run.acks = result.value("acks", std::vector<double>());
    if (run.events != static_cast<std::size_t>(events))
        run.failure = "node's handler saw " + std::to_string(run.events) + " of " + std::to_string(events);
    return run;
}

}  // namespace

void socketEvents(BenchContext& context, BenchReport& report) {
    const int events = context.count(20000, 300);
    const int acks = context.count(2000, 100);
    BenchRow time{"P2 " + std::to_string(events) + " events", "ms", 1.0};
    BenchRow cpu{"P2 CPU per event", "us", 0.5};
    BenchRow p50{"P2 ack p50", "ms", 1.0};
    BenchRow p99{"P2 ack p99", "ms", 1.0};
    std::string failure;
    for (int round = 0; round < context.options.rounds && failure.empty(); ++round) {
        for (int side = 0; side < 2 && failure.empty(); ++side) {
            const bool library = (side == 0) == (round % 2 == 0);
            auto run = library ? librarySocket(context, events, acks) : nodeSocket(context, events, acks);
            failure = run.failure;
            auto target = [&](BenchRow& row) -> std::vector<double>& { return library ? row.library : row.baseline; };
            target(time).push_back(run.seconds * 1000);
            target(cpu).push_back(run.cpuSeconds / events * 1e6);
            target(p50).push_back(percentile(run.acks, 0.5));
            target(p99).push_back(percentile(run.acks, 0.99));
        }
    }
    time.note =
        "events/s >= Node's: time for the burst, from the control request to the last event; CPU is the "
        "process's (all threads) over the burst; " +
        std::to_string(acks) + " sequential acks a round";
    for (auto* row : {&time, &cpu, &p50, &p99}) {
        if (!failure.empty()) row->failure = failure;
        report.add(std::move(*row));
    }
}

}  // namespace palora::bench
