#pragma once

#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpExchange.hpp"
#include "platform/http/TransferEngine.hpp"

#include <functional>

namespace palora {

/// Uploads to the media host: a transfer engine of their own, served on the main thread
/// beside the REST client's, with connections of its own, so that a long upload never holds
/// up a request.
///
/// Thread safety: start() may be called from any thread. Progress and the completion are
/// posted to the main queue handed in, which must outlive this object; the completion exactly
/// once, also for uploads still running at destruction.
class UploadClient {
public:
    using Completion = std::function<void(HttpResponse)>;

    /// The process-wide instance, on MainQueue::shared().
    static UploadClient& shared();

    explicit UploadClient(MainQueue& queue);
    UploadClient(const UploadClient&) = delete;
    UploadClient& operator=(const UploadClient&) = delete;

    /// Sends `request`; its upload progress and `completion` are posted to the queue.
    void start(HttpRequest request, Completion completion);

    /// Hands every upload to `exchange` from now on instead of the network (the fuzz targets
    /// play the media host through it); an empty one restores the network. The exchange calls
    /// the completion exactly once, on the main queue. Set it before any upload.
    using Exchange = std::function<void(HttpRequest, Completion)>;
    void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }
    /// Where progress and completions are posted.
    MainQueue& queue() { return queue_; }
    /// The engine the main queue serves.
    TransferEngine& engine() { return engine_; }

private:
    MainQueue& queue_;
    Exchange exchange_;
    TransferEngine engine_;
};

}  // namespace palora
