// P2: server events into a handler, and acknowledged round trips, against Node's client.

#include "Benchmarks.hpp"
#include "NodeSocketClient.hpp"
#include "platform/socketio/SocketIOClient.hpp"

#include <memory>
#include <optional>

namespace palora::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Measurements of one run: the burst's wall and CPU seconds, how many "bench" events the handler
// counted, and each ack round trip in milliseconds; an empty failure means the run succeeded.
struct SocketRun {
    double seconds = 0;
    double cpuSeconds = 0;
    std::size_t events = 0;
    std::vector<double> acks;
    std::string failure;
};

// Times the library's client: it connects first, waiting up to 20 s, so connection setup stays
// outside the timed burst, then asks the service to emit `events` copies of one event and waits
// until the handler has counted them all, and finally sends `acks` acknowledged emits one after
// another.
SocketRun librarySocket(BenchContext& context, int events, int acks) {
    SocketRun run;
    auto [app, headers] = newSocketApp(context, "bench-socket");
    SocketIOClientConfiguration configuration;
    configuration.extraHeaders = headers;
    configuration.caBundle = context.service().caFile();
    auto client = SocketIOClient::create(context.service().chatURL(), std::move(configuration));
    // The handler captures `run` by reference, so the wait below watches the same counter it
    // increments.
    client->on("bench", [&run](const std::vector<Json>&, SocketIOAckEmitter&) { ++run.events; });
    client->connect();
    if (!BenchContext::waitFor([&] { return client->status() == SocketIOClientStatus::connected; },
                               std::chrono::seconds(20))) {
        run.failure = "the library's socket did not connect";
        return run;
    }
    // CPU and wall clocks start only after the socket is connected, so both cover the burst alone.
    const double cpuBefore = BenchContext::cpuSeconds();
    const auto start = Clock::now();
    context.service().post(
        "/socket/emit",
        {{"app", app}, {"event", "bench"}, {"args", {{{"text", "hello"}, {"n", 1}}}}, {"count", events}});
    BenchContext::waitFor([&] { return run.events >= static_cast<std::size_t>(events); });
    run.seconds = BenchContext::seconds(Clock::now() - start);
    run.cpuSeconds = BenchContext::cpuSeconds() - cpuBefore;
    // Acks are sequential: each emit waits for the previous completion, and the loop stops at the
    // first failure.
    for (int i = 0; i < acks && run.failure.empty(); ++i) {
        // Shared with the completion, which may come after a time-out.
        auto acked = std::make_shared<std::optional<OptionalError>>();
        const auto begun = Clock::now();
        client->emit("bench_ack", {i}, [acked](std::vector<Json>, OptionalError error) { *acked = std::move(error); });
        // `has_value` means the completion ran; the inner optional error, tested with `**acked`,
        // is set only when the ack failed.
        if (!BenchContext::waitFor([&] { return acked->has_value(); }, std::chrono::seconds(20)))
            run.failure = "an ack did not come within 20 s";
        else if (**acked)
            run.failure = "an ack failed: " + (**acked)->localizedDescription();
        run.acks.push_back(BenchContext::seconds(Clock::now() - begun) * 1000);
    }
    client->disconnect();
    // This check runs after the acks and replaces any ack failure when the handler missed events.
    if (run.events != static_cast<std::size_t>(events))
        run.failure = "the library's handler saw " + std::to_string(run.events) + " of " + std::to_string(events);
    return run;
}

// Times Node's client on its own socket app, with the same event and ack counts and a 20 s limit.
SocketRun nodeSocket(BenchContext& context, int events, int acks) {
    auto [app, headers] = newSocketApp(context, "bench-socket-node");
    auto node = runNodeSocketClient(context, app, headers, events, acks, std::chrono::seconds(20));
    // The aggregate's order follows SocketRun's fields: seconds, CPU seconds, events, acks,
    // failure.
    SocketRun run{node.seconds, node.cpuSeconds, node.events, std::move(node.acks), std::move(node.failure)};
    // Node's own failure is kept; the count check only adds one when Node reported none.
    if (run.failure.empty() && run.events != static_cast<std::size_t>(events))
        run.failure = "node's handler saw " + std::to_string(run.events) + " of " + std::to_string(events);
    return run;
}

}  // namespace

// Runs both clients in each round, fills four rows (burst time, CPU per event, ack p50, ack p99),
// and stops starting runs after the first failure.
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
            // Alternates which side goes first: round 0 runs the library then Node, round 1 runs
            // Node then the library, and so on.
            const bool library = (side == 0) == (round % 2 == 0);
            auto run = library ? librarySocket(context, events, acks) : nodeSocket(context, events, acks);
            failure = run.failure;
            // Picks the row's library or baseline series for this run, so the four pushes below
            // share one choice.
            auto target = [&](BenchRow& row) -> std::vector<double>& { return library ? row.library : row.baseline; };
            target(time).push_back(run.seconds * 1000);
            // CPU per event in microseconds, for example 0.4 s of CPU over 20000 events gives 0.4
            // / 20000 * 1e6 = 20 us.
            target(cpu).push_back(run.cpuSeconds / events * 1e6);
            target(p50).push_back(percentile(run.acks, 0.5));
            target(p99).push_back(percentile(run.acks, 0.99));
        }
    }
    time.note =
        "events/s >= Node's: time for the burst, from the control request to the last event; CPU is the "
        "process's (all threads) over the burst; " +
        std::to_string(acks) + " sequential acks a round";
    // A failure from any run marks all four rows, and each row is moved into the report.
    for (auto* row : {&time, &cpu, &p50, &p99}) {
        if (!failure.empty()) row->failure = failure;
        report.add(std::move(*row));
    }
}

}  // namespace palora::bench
