#include "platform/http/HttpClient.hpp"

#include "platform/runtime/Runtime.hpp"

#include <curl/curl.h>

namespace palora {

struct HttpClient::Transfer {
    HttpRequest request;
    Completion completion;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    ~Transfer() {
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

HttpClient& HttpClient::shared() { return Runtime::shared().httpClient(); }

HttpClient::HttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAXCONNECTS, 16L);
    thread_ = std::thread([this] { loop(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpClient::perform(HttpRequest request, Completion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::start(std::unique_ptr<Transfer> transfer) {
    auto& request = transfer->request;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        transfer->completion(HttpResponse{0, {}, "The request could not be created"});
        return;
    }
    transfer->easy = easy;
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
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

    const bool hasBody = request.body.has_value() || request.method == "POST" || request.method == "PUT";
    if (hasBody) {
        const std::string& body = request.body ? *request.body : std::string();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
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
        transfer->completion(HttpResponse{0, {}, "The request could not be started"});
        return;
    }
    inFlight_.insert(transfer.release());  // owned here until it finishes
}

void HttpClient::loop() {
    auto* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            fresh.swap(incoming_);
        }
        for (auto& transfer : fresh) start(std::move(transfer));

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            Transfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            curl_multi_remove_handle(multi, easy);
            inFlight_.erase(raw);
            std::unique_ptr<Transfer> transfer(raw);
            HttpResponse response;
            if (message->data.result == CURLE_OK) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
                response.body = std::move(transfer->body);
            } else {
                std::string detail = transfer->errorBuffer;
                response.error = std::string(curl_easy_strerror(message->data.result)) +
                                 (detail.empty() ? std::string() : ": " + detail);
            }
            transfer->completion(std::move(response));
        }
        curl_multi_poll(multi, nullptr, 0, 30000, nullptr);
    }
    // Shutting down: whatever is still in flight completes with a failure, once.
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
    }
    for (auto& transfer : fresh) transfer->completion(HttpResponse{0, {}, "The client is shutting down"});
    for (Transfer* raw : inFlight_) {
        std::unique_ptr<Transfer> transfer(raw);
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->completion(HttpResponse{0, {}, "The client is shutting down"});
    }
    inFlight_.clear();
}

}  // namespace palora
