#include "platform/http/TransferEngine.hpp"

#include "platform/http/UploadPercentage.hpp"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// Marks a socket as registered with the epoll set (libcurl keeps it for us).
char registeredSocket;

}  // namespace

struct TransferEngine::Transfer {
    HttpRequest request;
    Completion completion;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    BodySink sink;
    std::size_t fileOffset = 0;
    std::optional<int> lastPercent;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    bool resent = false;

    ~Transfer() { releaseLists(); }

    void releaseLists() {
        if (headers) curl_slist_free_all(headers);
        headers = nullptr;
        if (mime) curl_mime_free(mime);
        mime = nullptr;
    }

    static size_t readFile(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const Bytes& data = *self->request.form->file;
        const std::size_t n = std::min(size * count, data.size() - self->fileOffset);
        std::memcpy(buffer, data.data() + self->fileOffset, n);
        self->fileOffset += n;
        return n;
    }

    static int seekFile(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > self->request.form->file->size())
            return CURL_SEEKFUNC_CANTSEEK;
        self->fileOffset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int reportProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
        auto* self = static_cast<Transfer*>(user);
        if (total <= 0 || sent < 0) return 0;
        // One report per whole percent, not one per buffer.
        const auto percent = uploadPercentage(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
        if (percent == self->lastPercent) return 0;
        self->lastPercent = percent;
        self->request.uploadProgress(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
        return 0;
    }

    // The form as libcurl's MIME parts; false when libcurl could not build it.
    bool buildForm() {
        const auto& form = *request.form;
        mime = curl_mime_init(easy);
        bool built = mime != nullptr;
        for (const auto& [name, value] : form.fields) {
            if (!built) break;
            curl_mimepart* part = curl_mime_addpart(mime);
            built = part && curl_mime_name(part, name.c_str()) == CURLE_OK &&
                    curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
        }
        if (built && form.file) {
            curl_mimepart* part = curl_mime_addpart(mime);
            built = part && curl_mime_name(part, "file") == CURLE_OK &&
                    curl_mime_filename(part, form.fileName.c_str()) == CURLE_OK &&
                    curl_mime_type(part, "application/octet-stream") == CURLE_OK &&
                    curl_mime_data_cb(part, static_cast<curl_off_t>(form.file->size()), &Transfer::readFile,
                                      &Transfer::seekFile, nullptr, this) == CURLE_OK;
        }
        return built;
    }
};

TransferEngine::TransferEngine(Limits limits) : limits_(limits), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    openMulti();
}

void TransferEngine::openMulti() {
    multi_ = curl_multi_init();
    auto* multi = static_cast<CURLM*>(multi_);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Without a cap every request started while the first connection is still being set up
    // opens one of its own; with it they wait and then share the connections there are
    // (HTTP/2 carries up to 100 requests on each).
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, limits_.connectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, limits_.connections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, limits_.connections);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &TransferEngine::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &TransferEngine::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

bool TransferEngine::closeIdleConnections() {
    {
        std::lock_guard lock(mutex_);
        if (!incoming_.empty()) return false;
    }
    if (!inFlight_.empty()) return false;
    for (void* easy : idleHandles_) curl_easy_cleanup(static_cast<CURL*>(easy));
    idleHandles_.clear();
    // Closing a socket takes it out of the epoll set as well.
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    deadline_.reset();
    openMulti();
    return true;
}

// Whatever is still waiting or in flight completes with a failure, once.
TransferEngine::~TransferEngine() {
    auto* multi = static_cast<CURLM*>(multi_);
    std::deque<std::unique_ptr<Transfer>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(incoming_);
    }
    for (auto& transfer : waiting) deliver(*transfer, HttpResponse{0, {}, "The client is shutting down"});
    for (Transfer* raw : inFlight_) {
        std::unique_ptr<Transfer> transfer(raw);
        curl_multi_remove_handle(multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
        deliver(*transfer, HttpResponse{0, {}, "The client is shutting down"});
    }
    inFlight_.clear();
    for (void* easy : idleHandles_) curl_easy_cleanup(static_cast<CURL*>(easy));
    curl_multi_cleanup(multi);
    if (epoll_ >= 0) ::close(epoll_);
}

void TransferEngine::perform(HttpRequest request, Completion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(transfer));
    }
    requestAttention();
}

int TransferEngine::onSocket(void* easy, int socket, int what, void* engine, void* socketData) {
    (void)easy;
    auto* self = static_cast<TransferEngine*>(engine);
    if (what == CURL_POLL_REMOVE) {
        ::epoll_ctl(self->epoll_, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(static_cast<CURLM*>(self->multi_), socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    if (socketData == nullptr) {
        ::epoll_ctl(self->epoll_, EPOLL_CTL_ADD, socket, &event);
        curl_multi_assign(static_cast<CURLM*>(self->multi_), socket, &registeredSocket);
    } else {
        ::epoll_ctl(self->epoll_, EPOLL_CTL_MOD, socket, &event);
    }
    return 0;
}

int TransferEngine::onTimer(void* multi, long milliseconds, void* engine) {
    (void)multi;
    auto* self = static_cast<TransferEngine*>(engine);
    if (milliseconds < 0) {
        self->deadline_.reset();
    } else {
        self->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    return 0;
}

void* TransferEngine::takeHandle() {
    if (idleHandles_.empty()) return curl_easy_init();
    CURL* easy = static_cast<CURL*>(idleHandles_.back());
    idleHandles_.pop_back();
    curl_easy_reset(easy);
    return easy;
}

void TransferEngine::returnHandle(void* easy) {
    if (idleHandles_.size() < kIdleHandlesKept) {
        idleHandles_.push_back(easy);
    } else {
        curl_easy_cleanup(static_cast<CURL*>(easy));
    }
}

void TransferEngine::start(std::unique_ptr<Transfer> transfer) {
    auto& request = transfer->request;
    if (auto problem = unfitHeader(request.headers)) {
        deliver(*transfer, HttpResponse{0, {}, std::move(problem), true});
        return;
    }
    if (request.form && request.form->file == nullptr) {
        deliver(*transfer, HttpResponse{0, {}, "Nothing to upload", true});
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
    transfer->fileOffset = 0;
    transfer->lastPercent.reset();
    transfer->releaseLists();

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
    const auto connectTimeout = request.connectTimeout.count() > 0 ? request.connectTimeout : request.timeout;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    if (request.stallTimeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()));
    }
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // An announced length over the limit is refused before any of the body is read.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maximumResponseBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (transfer->resent || request.sendOnce) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (request.uploadProgress) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::reportProgress);
    }

    if (request.form) {
        if (!transfer->buildForm()) {
            transfer->easy = nullptr;
            returnHandle(easy);
            deliver(*transfer, HttpResponse{0, {}, "The upload could not be built"});
            return;
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->mime);
    } else {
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
    }

    for (const auto& [name, value] : request.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
        transfer->easy = nullptr;
        returnHandle(easy);
        deliver(*transfer, HttpResponse{0, {}, "The request could not be started"});
        return;
    }
    inFlight_.insert(transfer.release());  // owned here until it finishes
}

// A server ending an HTTP/2 connection (GOAWAY, after so many requests or to shed load) may
// leave out requests that were already on their way; libcurl 7.88 fails those with a framing
// error and nothing of an answer. Such a request is sent once more on a new connection, when
// sending it twice cannot change what it does.
bool TransferEngine::shouldSendAgain(const Transfer& transfer, int result) {
    if (transfer.resent || transfer.request.form || transfer.request.sendOnce || !idempotent(transfer.request.method))
        return false;
    if (result != CURLE_HTTP2 && result != CURLE_HTTP2_STREAM) return false;
    long headerBytes = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_HEADER_SIZE, &headerBytes);
    return headerBytes == 0 && transfer.sink.body.empty();
}

void TransferEngine::deliver(Transfer& transfer, HttpResponse response) {
    auto completion = std::move(transfer.completion);
    if (completion) completion(std::move(response));
}

// Completes every finished transfer.
void TransferEngine::finishDone() {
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
            // Once the connection was ready for the request (TLS done), some of it may have gone.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            response.requestLeft = pretransfer > 0;
        }
        // The header list, form and body stay alive until the handle no longer points at them.
        transfer->easy = nullptr;
        returnHandle(easy);
        deliver(*transfer, std::move(response));
    }
}

void TransferEngine::startIncoming() {
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
        std::lock_guard lock(mutex_);
        if (incoming_.empty()) return;
        fresh.swap(incoming_);
    }
    for (auto& transfer : fresh) start(std::move(transfer));
}

void TransferEngine::process() {
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    startIncoming();
    if (epoll_ >= 0) {
        epoll_event events[32];
        const int count = ::epoll_wait(epoll_, events, 32, 0);
        for (int i = 0; i < count; ++i) {
            int flags = 0;
            if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi, events[i].data.fd, flags, &running);
        }
    }
    // libcurl asks for its time-out at once after a handle is added or a step is done; a
    // few turns here save a round through the queue.
    for (int turn = 0; turn < 4 && deadline_ && *deadline_ <= std::chrono::steady_clock::now(); ++turn) {
        deadline_.reset();
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    finishDone();
}

}  // namespace palora
