#pragma once

#include "platform/media/MultipartUpload.hpp"

#include <PaloraCore/MainQueue.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace palora {

/// Runs multipart uploads on one thread of its own, over libcurl's multi interface (kept
/// apart from the REST client so that a long upload never holds up a request).
///
/// Thread safety: start() may be called from any thread. Every progress and completion call
/// is posted to the main queue handed in, which must outlive this object; the completion
/// exactly once, also for uploads still running at destruction.
class MediaTransferThread {
public:
    /// The process-wide instance, on MainQueue::shared().
    static MediaTransferThread& shared();

    explicit MediaTransferThread(MainQueue& queue);
    ~MediaTransferThread();
    MediaTransferThread(const MediaTransferThread&) = delete;
    MediaTransferThread& operator=(const MediaTransferThread&) = delete;

    void start(MultipartUpload upload);

    /// Hands every upload to `exchange` from now on instead of the network (the fuzz targets
    /// play the media host through it); an empty one restores the network. The exchange calls
    /// the completion exactly once, on the main queue. Set it before any upload.
    using Exchange = std::function<void(MultipartUpload)>;
    void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }
    /// Where progress and completions are posted.
    MainQueue& queue() { return queue_; }

private:
    struct Transfer;
    void loop();
    void begin(std::unique_ptr<Transfer> transfer);
    void finish(std::unique_ptr<Transfer> transfer, MultipartUploadResponse response);

    MainQueue& queue_;
    Exchange exchange_;
    void* multi_ = nullptr;  // CURLM*
    std::mutex mutex_;
    std::deque<std::unique_ptr<Transfer>> incoming_;
    std::set<Transfer*> inFlight_;  // transfer thread only
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace palora
