/*
 * Runs multipart uploads on a dedicated thread with libcurl's multi interface. start() queues a
 * Transfer under the mutex and wakes the thread. loop() then turns queued transfers into easy
 * handles (begin), drives them, and collects finished ones. Each Transfer is owned by a unique_ptr
 * until begin() adds it to the multi handle. After that it lives as a raw pointer in inFlight_,
 * found again through CURLINFO_PRIVATE, until it finishes. finish() posts only the completion to
 * the main queue and destroys the Transfer on the transfer thread.
 */
#include "platform/media/MediaTransferThread.hpp"

#include "platform/media/UploadPercentage.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace palora {

// One upload's libcurl state and callback context; its address is the user pointer of every
// libcurl callback.
struct MediaTransferThread::Transfer {
    MainQueue* queue = nullptr;
    MultipartUpload upload;
    // Shared with the progress tasks on the main queue, which may run after the transfer ended.
    std::shared_ptr<std::function<void(std::uint64_t, std::uint64_t)>> progress;
    CURL* easy = nullptr;
    curl_mime* mime = nullptr;
    curl_slist* headers = nullptr;
    // Read position in the file for readFile; seekFile keeps it within the file.
    std::size_t fileOffset = 0;
    // Starts empty, so the first reported percent is always posted.
    std::optional<int> lastPercent;
    std::string body;
    bool bodyTooLarge = false;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    // The easy handle is cleaned up before the mime structure it posts and the header list it uses
    // are freed.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (mime) curl_mime_free(mime);
        if (headers) curl_slist_free_all(headers);
    }

    static size_t readFile(char* buffer, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const Bytes& data = *self->upload.file;
        // Copies at most what libcurl's buffer holds; at the end of the file n is 0, which libcurl
        // takes as the end of the part.
        const std::size_t n = std::min(size * count, data.size() - self->fileOffset);
        std::memcpy(buffer, data.data() + self->fileOffset, n);
        self->fileOffset += n;
        return n;
    }

    static int seekFile(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<Transfer*>(user);
        // Only absolute positions inside the file are accepted, which is enough for libcurl to
        // rewind the part.
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > self->upload.file->size())
            return CURL_SEEKFUNC_CANTSEEK;
        self->fileOffset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    static int reportProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
        auto* self = static_cast<Transfer*>(user);
        // Returning 0 lets the transfer continue; an unknown total or an empty callback posts
        // nothing.
        if (total <= 0 || sent < 0 || !*self->progress) return 0;
        // One hand-off per percent, not one per buffer.
        auto percent = uploadPercentage(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
        // Example: with a total of 1000, sent 15 and 19 both give 1 percent, so only the first is
        // posted.
        if (percent == self->lastPercent) return 0;
        self->lastPercent = percent;
        // The task holds its own copy of the shared callback, so it still works after the Transfer
        // is gone.
        self->queue->post([progress = self->progress, sent = static_cast<std::uint64_t>(sent),
                           total = static_cast<std::uint64_t>(total)] { (*progress)(sent, total); });
        return 0;
    }

    static size_t collect(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        // Accepting fewer bytes than offered makes libcurl end the transfer with a write error;
        // the flag lets loop() report the real reason.
        if (self->body.size() + size * count > self->upload.maximumResponseBytes) {
            self->bodyTooLarge = true;
            return 0;
        }
        self->body.append(data, size * count);
        return size * count;
    }
};

// A function-local static is built on first use and destroyed at process exit.
MediaTransferThread& MediaTransferThread::shared() {
    static MediaTransferThread thread(MainQueue::shared());
    return thread;
}

MediaTransferThread::MediaTransferThread(MainQueue& queue) : queue_(queue) {
    // Global init comes before the multi handle is made; multiplexing lets HTTP/2 uploads share a
    // connection.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // The thread starts last, after multi_ exists, since loop() uses it at once.
    thread_ = std::thread([this] { loop(); });
}

MediaTransferThread::~MediaTransferThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so loop() sees it at its next check.
        stopping_ = true;
    }
    // Interrupts curl_multi_poll so the thread notices stopping_ without waiting out the 30-second
    // poll.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    if (thread_.joinable()) thread_.join();
    // The multi handle is freed only after the thread, its only user, has ended.
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void MediaTransferThread::start(MultipartUpload upload) {
    // With an exchange set, nothing reaches the network or the transfer thread.
    if (exchange_) {
        exchange_(std::move(upload));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->queue = &queue_;
    // The callback is moved into shared storage before `upload` is moved, so the Transfer's own
    // copy is left empty.
    transfer->progress =
        std::make_shared<std::function<void(std::uint64_t, std::uint64_t)>>(std::move(upload.progress));
    transfer->upload = std::move(upload);
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(transfer));
    }
    // Wakes the thread outside the lock; loop() picks up the transfer on its next pass.
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void MediaTransferThread::finish(std::unique_ptr<Transfer> transfer, MultipartUploadResponse response) {
    // Only the completion and the response go to the main queue; the Transfer and its libcurl
    // handles die here on the transfer thread.
    queue_.post([completion = std::move(transfer->upload.completion), response = std::move(response)]() mutable {
        if (completion) completion(std::move(response));
    });
}

void MediaTransferThread::begin(std::unique_ptr<Transfer> transfer) {
    auto& upload = transfer->upload;
    // Every early failure in begin() goes through finish(), so the completion still runs exactly
    // once.
    if (!upload.file) {
        finish(std::move(transfer), {0, {}, "Nothing to upload"});
        return;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        finish(std::move(transfer), {0, {}, "The upload could not be created"});
        return;
    }
    transfer->easy = easy;
    curl_mime* mime = curl_mime_init(easy);
    transfer->mime = mime;
    bool built = mime != nullptr;
    // Once one field fails to attach, the rest are skipped and the upload is refused below.
    for (const auto& [name, value] : upload.fields) {
        if (!built) break;
        curl_mimepart* part = curl_mime_addpart(mime);
        built = part && curl_mime_name(part, name.c_str()) == CURLE_OK &&
                curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
    }
    if (built) {
        curl_mimepart* part = curl_mime_addpart(mime);
        // The file part is streamed through readFile and seekFile with its size given, so the body
        // length is known up front. transfer.get() stays valid because the Transfer outlives its
        // easy handle.
        built = part && curl_mime_name(part, "file") == CURLE_OK &&
                curl_mime_filename(part, upload.fileName.c_str()) == CURLE_OK &&
                curl_mime_type(part, "application/octet-stream") == CURLE_OK &&
                curl_mime_data_cb(part, static_cast<curl_off_t>(upload.file->size()), &Transfer::readFile,
                                  &Transfer::seekFile, nullptr, transfer.get()) == CURLE_OK;
    }
    if (!built) {
        finish(std::move(transfer), {0, {}, "The upload could not be built"});
        return;
    }

    curl_easy_setopt(easy, CURLOPT_URL, upload.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a bundle, libcurl's default certificate store applies.
    if (!upload.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, upload.caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Keeps libcurl from using signals, which is required when it runs off the main thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // No overall limit, since a large file on a slow link may take long; a stalled one ends.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(upload.stallTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue and waiting for
    // the server's go-ahead.
    transfer->headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    // Stores the Transfer pointer so loop() can recover it from a finished easy handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    // Progress callbacks only run once NOPROGRESS is off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::reportProgress);

    if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
        finish(std::move(transfer), {0, {}, "The upload could not be started"});
        return;
    }
    // From here on inFlight_ and loop() own the Transfer; the shutdown path frees whatever is
    // left.
    inFlight_.insert(transfer.release());  // owned here until it finishes
}

void MediaTransferThread::loop() {
    auto* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> fresh;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // The queue is taken in one swap so begin() runs without holding the mutex.
            fresh.swap(incoming_);
        }
        for (auto& transfer : fresh) begin(std::move(transfer));

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            Transfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            // The handle leaves the multi before its Transfer, and with it the easy handle, is
            // deleted.
            curl_multi_remove_handle(multi, easy);
            inFlight_.erase(raw);
            std::unique_ptr<Transfer> transfer(raw);
            MultipartUploadResponse response;
            // Any HTTP status, 4xx and 5xx included, counts as a response here; only a transport
            // failure becomes an error.
            if (message->data.result == CURLE_OK) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
                response.body = std::move(transfer->body);
            } else if (transfer->bodyTooLarge) {
                response.error = "The response is too large";
            } else {
                std::string detail = transfer->errorBuffer;
                response.error = std::string(curl_easy_strerror(message->data.result)) +
                                 (detail.empty() ? std::string() : ": " + detail);
            }
            finish(std::move(transfer), std::move(response));
        }
        // Waits for socket activity for up to 30 seconds, or until start() or the destructor wakes
        // it.
        curl_multi_poll(multi, nullptr, 0, 30000, nullptr);
    }
    // Shutting down: whatever is still waiting or in flight completes with a failure, once.
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
    }
    // Transfers that never began are failed without ever touching libcurl.
    for (auto& transfer : fresh) finish(std::move(transfer), {0, {}, "The uploader is shutting down"});
    for (Transfer* raw : inFlight_) {
        std::unique_ptr<Transfer> transfer(raw);
        curl_multi_remove_handle(multi, transfer->easy);
        finish(std::move(transfer), {0, {}, "The uploader is shutting down"});
    }
    // The pointers were all deleted above, so the set is only emptied.
    inFlight_.clear();
}

}  // namespace palora
