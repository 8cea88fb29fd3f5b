#pragma once

#include "BenchContext.hpp"

#include <PaloraCore/KSRequest.hpp>

#include <string>
#include <utility>
#include <vector>

namespace palora::bench {

/// A new application on the local service with one logged-in user ("socket-user"), and the
/// header set its socket sends; the library's own application and session are left as they were.
std::pair<std::string, KSRequest::Headers> newSocketApp(BenchContext& context, const std::string& prefix);

/// Node's socket.io client (bench/node/socketio-client-bench.js), a process of its own: the
/// baseline of the socket benchmarks, independent of the library.
struct NodeSocketRun {
    double seconds = 0;     ///< the burst of events, from the control request to the last
    double cpuSeconds = 0;  ///< the process's CPU over the burst
    std::size_t events = 0;
    std::vector<double> acks;  ///< each acknowledged round trip, ms
    std::string failure;       ///< set when the client failed, an ack among others
};

/// Connects with `headers` to the service, takes a burst of `events` "bench" events (none:
/// no burst) and makes `acks` acknowledged round trips, each given `ackTimeout`.
NodeSocketRun runNodeSocketClient(BenchContext& context, const std::string& app, const KSRequest::Headers& headers,
                                  int events, int acks, std::chrono::milliseconds ackTimeout);

}  // namespace palora::bench
