#include "platform/http/HttpClient.hpp"

#include "platform/runtime/Runtime.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

namespace palora {

namespace {

// Collects a response body up to its limit; one byte more ends the transfer, so memory never
// grows with what a peer sends beyond the limit.
struct BodySink {
    std::string body;
    std::size_t limit = 0;
    bool overflowed = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t length = size * count;
    if (length > sink->limit - sink->body.size()) {
        sink->overflowed = true;
        return 0;  // any count other than `length` aborts the transfer
    }
    sink->body.append(data, length);
    return length;
}

// Why the request must not go out, or none. A CR or LF in a header would end the line early
// and let the rest become a header of its own; NUL ends the text libcurl sees.
std::optional<std::string> unfitHeader(const std::vector<std::pair<std::string, std::string>>& headers) {
    constexpr std::string_view lineBreaksAndNul("\r\n\0", 3);
    constexpr std::string_view notInName(":\r\n\0 \t", 6);
    for (const auto& [name, value] : headers) {
        if (name.empty() || name.find_first_of(notInName) != std::string::npos)
            return "The request was not sent: a header name holds a character a header name cannot have";
        if (value.find_first_of(lineBreaksAndNul) != std::string::npos)
            return "The request was not sent: the value of the header \"" + name + "\" holds CR, LF or NUL";
    }
    return std::nullopt;
}

constexpr std::size_t kIdleHandlesKept = 16;

// Methods whose request may be sent twice without changing what it does.
bool idempotent(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

}  // namespace

struct HttpClient::Transfer {
    HttpRequest request;
    Completion completion;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    BodySink sink;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    bool resent = false;

    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
    }
};

HttpClient& HttpClient::shared() { return Runtime::shared().httpClient(); }

namespace {

CURLM* newMulti() {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Without a cap every request started while the first connection is still being set up
    // opens one of its own; with it they wait and then share the connections there are
    // (HTTP/2 carries up to 100 requests on each).
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, HttpClient::maximumConnectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, HttpClient::maximumConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, HttpClient::maximumConnections);
    return multi;
}

}  // namespace

HttpClient::HttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = newMulti();
}

bool HttpClient::closeIdleConnections() {
    if (!inFlight_.empty() || hasIncoming_.load()) return false;
    for (void* easy : idleHandles_) curl_easy_cleanup(static_cast<CURL*>(easy));
    idleHandles_.clear();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    multi_ = newMulti();
    return true;
}

// Whatever is still waiting or in flight completes with a failure, once.
HttpClient::~HttpClient() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::deque<std::unique_ptr<Transfer>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(incoming_);
    }
    for (auto& transfer : waiting) transfer->completion(HttpResponse{0, {}, "The client is shutting down"});
    for (Transfer* raw : inFlight_) {
        std::unique_ptr<Transfer> transfer(raw);
        curl_multi_remove_handle(multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
        transfer->completion(HttpResponse{0, {}, "The client is shutting down"});
    }
    inFlight_.clear();
    for (void* easy : idleHandles_) curl_easy_cleanup(static_cast<CURL*>(easy));
    curl_multi_cleanup(multi);
}

void HttpClient::perform(HttpRequest request, Completion completion) {
    if (exchange_) {
        exchange_(std::move(request), std::move(completion));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(transfer));
        hasIncoming_.store(true);
    }
    if (polling_.load()) interrupt();
}

void HttpClient::interrupt() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

void* HttpClient::takeHandle() {
    if (idleHandles_.empty()) return curl_easy_init();
    CURL* easy = static_cast<CURL*>(idleHandles_.back());
    idleHandles_.pop_back();
    curl_easy_reset(easy);
    return easy;
}

void HttpClient::returnHandle(void* easy) {
    if (idleHandles_.size() < kIdleHandlesKept) {
        idleHandles_.push_back(easy);
    } else {
        curl_easy_cleanup(static_cast<CURL*>(easy));
    }
}

void HttpClient::start(std::unique_ptr<Transfer> transfer) {
    auto& request = transfer->request;
    if (auto problem = unfitHeader(request.headers)) {
        deliver(*transfer, HttpResponse{0, {}, std::move(problem), true});
        return;
    }
    CURL* easy = static_cast<CURL*>(takeHandle());
    if (easy == nullptr) {
        deliver(*transfer, HttpResponse{0, {}, "The request could not be created"});
        return;
    }
    transfer->easy = easy;
    transfer->sink = BodySink{};
    transfer->sink.limit = request.maximumResponseBytes;
    transfer->errorBuffer[0] = '\0';
    if (transfer->headers) {
        curl_slist_free_all(transfer->headers);
        transfer->headers = nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // An announced length over the limit is refused before any of the body is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maximumResponseBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (transfer->resent) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);

    const bool hasBody = request.body.has_value() || request.method == "POST" || request.method == "PUT";
    if (hasBody) {
        if (!request.body) request.body.emplace();
        // The transfer owns the body until it finishes, so libcurl reads it in place.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->c_str());
    }
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "GET" && !hasBody) curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

    for (const auto& [name, value] : request.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
        returnHandle(easy);
        transfer->easy = nullptr;
        deliver(*transfer, HttpResponse{0, {}, "The request could not be started"});
        return;
    }
    inFlight_.insert(transfer.release());  // owned here until it finishes
}

// A server ending an HTTP/2 connection (GOAWAY, after so many requests or to shed load) may
// leave out requests that were already on their way; libcurl 7.88 fails those with a framing
// error and nothing of an answer. Such a request is sent once more on a new connection, when
// sending it twice cannot change what it does.
bool HttpClient::shouldSendAgain(const Transfer& transfer, int result) {
    if (transfer.resent || !idempotent(transfer.request.method)) return false;
    if (result != CURLE_HTTP2 && result != CURLE_HTTP2_STREAM) return false;
    long headerBytes = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_HEADER_SIZE, &headerBytes);
    return headerBytes == 0 && transfer.sink.body.empty();
}

void HttpClient::deliver(Transfer& transfer, HttpResponse response) {
    ++delivered_;
    transfer.completion(std::move(response));
}

// Completes every finished transfer.
void HttpClient::finishDone() {
    auto* multi = static_cast<CURLM*>(multi_);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi, easy);
        inFlight_.erase(raw);
        std::unique_ptr<Transfer> transfer(raw);
        if (shouldSendAgain(*transfer, result)) {
            transfer->resent = true;
            transfer->easy = nullptr;
            returnHandle(easy);
            start(std::move(transfer));
            continue;
        }
        HttpResponse response;
        if (result == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
            response.body = std::move(transfer->sink.body);
        } else if (transfer->sink.overflowed || result == CURLE_FILESIZE_EXCEEDED) {
            response.error = "The response is larger than the limit of " +
                             std::to_string(transfer->request.maximumResponseBytes) + " bytes";
        } else {
            std::string detail = transfer->errorBuffer;
            response.error = std::string(curl_easy_strerror(result)) + (detail.empty() ? std::string() : ": " + detail);
        }
        // The header list and the body stay alive until the handle no longer points at them.
        transfer->easy = nullptr;
        returnHandle(easy);
        deliver(*transfer, std::move(response));
    }
}

void HttpClient::startIncoming() {
    if (!hasIncoming_.load()) return;
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
        std::lock_guard lock(mutex_);
        hasIncoming_.store(false);
        fresh.swap(incoming_);
    }
    for (auto& transfer : fresh) start(std::move(transfer));
}

void HttpClient::poll(std::chrono::milliseconds timeout) {
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    const auto deliveredBefore = delivered_;
    startIncoming();
    curl_multi_perform(multi, &running);
    finishDone();
    // What was delivered is queued work: the queue runs it before waiting.
    if (delivered_ != deliveredBefore || timeout <= std::chrono::milliseconds::zero()) return;

    // Say so before waiting and look once more, so a request handed over meanwhile is either
    // seen here or interrupts the wait.
    polling_.store(true);
    if (!hasIncoming_.load()) {
        const auto limit = std::min<std::chrono::milliseconds::rep>(timeout.count(), 24 * 3600 * 1000);
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(limit), nullptr);
    }
    polling_.store(false);
    startIncoming();
    curl_multi_perform(multi, &running);
    finishDone();
}

}  // namespace palora
