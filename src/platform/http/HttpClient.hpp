#pragma once

#include "platform/runtime/MainQueuePoller.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace palora {

/// One HTTP exchange to make.
struct HttpRequest {
    std::string method = "GET";  ///< GET, POST, PUT or DELETE
    std::string url;             ///< https only
    /// Sent as given; a name or value that could end the header line early (CR, LF, NUL, or a
    /// name with ":" or blanks) refuses the whole request.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{60000};
    std::string caBundle;  ///< PEM file; empty for the system store. Verification is always on.
    /// The most a response body may hold, after decoding; a longer one ends the transfer.
    std::size_t maximumResponseBytes = std::size_t{64} * 1024 * 1024;
};

/// What came back: a status and a body, or a failure.
struct HttpResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> error;  ///< set when no complete response arrived
    bool refused = false;              ///< nothing was sent: the request itself was unfit (see error)
};

/// HTTPS client over libcurl's multi interface, served on the main thread while the main queue
/// waits (it is the queue's poller) and between its tasks: connections are kept and
/// reused, HTTP/2 is used where the server offers it and carries many requests on one
/// connection, TLS peer and host verification are always on and only https URLs are accepted.
/// At most 6 connections per host and 24 in all are open; requests beyond them wait for one.
/// An idempotent request (GET, HEAD, PUT, DELETE, OPTIONS) that a server ending its HTTP/2
/// connection left unanswered, without a byte of an answer, is sent once more on a new
/// connection; every other failure is reported as it is.
///
/// A request started from one completion and ended in the next therefore never changes
/// threads: the thread that runs the queue is the one that waits for the answer.
///
/// Thread safety: perform() may be called from any thread; the completion runs on the main
/// thread, exactly once, never inside perform(), outside any queued task: it should hand its
/// result to the main queue rather than run application code itself.
class HttpClient final : public MainQueuePoller {
public:
    using Completion = std::function<void(HttpResponse)>;

    static constexpr long maximumConnectionsPerHost = 6;
    static constexpr long maximumConnections = 24;

    static HttpClient& shared();

    HttpClient();
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void perform(HttpRequest request, Completion completion);

    void poll(std::chrono::milliseconds timeout) override;
    void interrupt() override;

    /// Closes the connections kept for reuse and drops the idle handles' TLS sessions, so the
    /// next requests start as the first ones did (the benchmarks measure a cold start). Main
    /// thread, while no request is waiting or in flight; returns false otherwise.
    bool closeIdleConnections();

    /// Hands every request to `exchange` from now on instead of the network (the fuzz targets
    /// play the network through it); an empty one restores the network. The exchange calls
    /// the completion exactly once, never inside perform(). Set it before any request.
    using Exchange = std::function<void(HttpRequest, Completion)>;
    void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }

private:
    struct Transfer;
    void startIncoming();
    void start(std::unique_ptr<Transfer> transfer);
    void finishDone();
    void deliver(Transfer& transfer, HttpResponse response);
    bool shouldSendAgain(const Transfer& transfer, int result);
    void* takeHandle();
    void returnHandle(void* easy);

    Exchange exchange_;
    void* multi_ = nullptr;  // CURLM*, main thread only
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;  // handed over by perform(), any thread
    // The hand-over without a lost wake-up: perform() sets hasIncoming_ and then interrupts
    // the poll only when the main thread said it is about to wait in (or is in) it.
    std::atomic<bool> hasIncoming_{false};
    std::atomic<bool> polling_{false};
    std::set<Transfer*> inFlight_;    // main thread only
    std::uint64_t delivered_ = 0;     // main thread only: completions called
    std::vector<void*> idleHandles_;  // main thread only: easy handles kept for reuse
};

}  // namespace palora
