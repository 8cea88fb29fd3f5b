#pragma once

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
#include <thread>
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

/// HTTPS client over libcurl's multi interface, on one I/O thread: connections are kept and
/// reused, HTTP/2 is used where the server offers it and carries many requests on one
/// connection, TLS peer and host verification are always on and only https URLs are accepted.
/// At most 6 connections per host and 24 in all are open; requests beyond them wait for one.
/// An idempotent request (GET, HEAD, PUT, DELETE, OPTIONS) that a server ending its HTTP/2
/// connection left unanswered, without a byte of an answer, is sent once more on a new
/// connection; every other failure is reported as it is.
///
/// Thread safety: perform() may be called from any thread; the completion runs on the I/O
/// thread, exactly once, never inside perform().
class HttpClient {
public:
    using Completion = std::function<void(HttpResponse)>;

    static constexpr long maximumConnectionsPerHost = 6;
    static constexpr long maximumConnections = 24;

    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void perform(HttpRequest request, Completion completion);

    /// Hands every request to `exchange` from now on instead of the network (the fuzz targets
    /// play the network through it); an empty one restores the network. The exchange calls
    /// the completion exactly once, never inside perform(). Set it before any request.
    using Exchange = std::function<void(HttpRequest, Completion)>;
    void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }

private:
    struct Transfer;
    void loop();
    void start(std::unique_ptr<Transfer> transfer);
    void finishDone();
    bool shouldSendAgain(const Transfer& transfer, int result);
    void* takeHandle();
    void returnHandle(void* easy);

    Exchange exchange_;
    void* multi_ = nullptr;  // CURLM*
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    bool stopping_ = false;
    // The hand-off without a lost wake-up: perform() sets hasIncoming_ and then wakes the
    // multi only when the I/O thread said it is about to sleep in (or is in) its poll.
    std::atomic<bool> hasIncoming_{false};
    std::atomic<bool> polling_{false};
    std::set<Transfer*> inFlight_;    // I/O thread only
    std::vector<void*> idleHandles_;  // I/O thread only: easy handles kept for reuse
    std::thread thread_;
};

}  // namespace palora
