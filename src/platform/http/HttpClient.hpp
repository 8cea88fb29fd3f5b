#pragma once

#include <chrono>
#include <condition_variable>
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
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{60000};
    std::string caBundle;  ///< PEM file; empty for the system store. Verification is always on.
};

/// What came back: a status and a body, or a transport failure.
struct HttpResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> error;  ///< set when no complete response arrived
};

/// HTTPS client over libcurl's multi interface, on one I/O thread: connections are kept and
/// reused, HTTP/2 is used where the server offers it, TLS peer and host verification are
/// always on and only https URLs are accepted.
///
/// Thread safety: perform() may be called from any thread; the completion runs on the I/O
/// thread, exactly once.
class HttpClient {
public:
    using Completion = std::function<void(HttpResponse)>;

    static HttpClient& shared();

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void perform(HttpRequest request, Completion completion);

private:
    struct Transfer;
    void loop();
    void start(std::unique_ptr<Transfer> transfer);

    void* multi_ = nullptr;  // CURLM*
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    std::set<Transfer*> inFlight_;  // I/O thread only
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace palora
