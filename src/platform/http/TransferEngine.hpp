#pragma once

#include "platform/http/HttpExchange.hpp"
#include "platform/runtime/MainQueueSource.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace palora {

/// The library's one place for HTTP transfers: libcurl's multi interface driven through its
/// socket interface, served on the main thread by the main queue (its descriptor is an epoll
/// set over libcurl's sockets, its deadline libcurl's timer). It sets every transfer's
/// options (https only, peer and host verification always on, the CA bundle, HTTP/2 with
/// multiplexing, time-outs, the response limit) and reads every answer the same way.
///
/// Connections are kept and reused, at most `limits` of them. An idempotent request (GET,
/// HEAD, PUT, DELETE, OPTIONS) that a server ending its HTTP/2 connection left unanswered,
/// without a byte of an answer, is sent once more on a new connection; every other failure is
/// reported as it is.
///
/// Thread safety: perform() may be called from any thread; everything else runs on the main
/// thread. Each completion is called exactly once, on the main thread, never inside
/// perform(), from inside process(): it should hand its result to the main queue rather than
/// run application code itself. Requests still waiting or in flight when the engine is
/// destroyed complete then with a failure.
class TransferEngine final : public MainQueueSource {
public:
    using Completion = std::function<void(HttpResponse)>;

    struct Limits {
        long connectionsPerHost = 6;
        long connections = 24;
    };

    explicit TransferEngine(Limits limits);
    ~TransferEngine() override;
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    void perform(HttpRequest request, Completion completion);

    int descriptor() const override { return epoll_; }
    std::optional<std::chrono::steady_clock::time_point> deadline() const override { return deadline_; }
    void process() override;

    /// Closes the connections kept for reuse and drops the idle handles' TLS sessions, so the
    /// next transfers start as the first ones did (the benchmarks measure a cold start). Main
    /// thread, while no transfer is waiting or in flight; returns false otherwise.
    bool closeIdleConnections();

    /// Transfers started and not yet completed (main thread).
    std::size_t inFlight() const { return inFlight_.size(); }

private:
    struct Transfer;
    static int onSocket(void* easy, int socket, int what, void* engine, void* socketData);
    static int onTimer(void* multi, long milliseconds, void* engine);

    void startIncoming();
    void start(std::unique_ptr<Transfer> transfer);
    void finishDone();
    void deliver(Transfer& transfer, HttpResponse response);
    bool shouldSendAgain(const Transfer& transfer, int result);
    void* takeHandle();
    void returnHandle(void* easy);

    void openMulti();

    Limits limits_;
    void* multi_ = nullptr;                                          // CURLM*, main thread only
    int epoll_ = -1;                                                 // libcurl's sockets
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // main thread only
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;  // handed over by perform(), any thread
    std::set<Transfer*> inFlight_;                    // main thread only
    std::vector<void*> idleHandles_;                  // main thread only: easy handles kept for reuse
};

}  // namespace palora
