#include "platform/media/UploadClient.hpp"

#include "platform/runtime/Runtime.hpp"

#include <memory>

namespace palora {

UploadClient& UploadClient::shared() { return Runtime::shared().uploadClient(); }

// Uploads are few and large: a couple of connections per host is plenty.
UploadClient::UploadClient(MainQueue& queue) : queue_(queue), engine_(TransferEngine::Limits{2, 8}) {}

void UploadClient::start(HttpRequest request, Completion completion) {
    if (exchange_) {
        exchange_(std::move(request), std::move(completion));
        return;
    }
    if (request.uploadProgress) {
        // Shared with the progress tasks, which may run after the transfer ended.
        auto progress =
            std::make_shared<std::function<void(std::uint64_t, std::uint64_t)>>(std::move(request.uploadProgress));
        request.uploadProgress = [queue = &queue_, progress](std::uint64_t sent, std::uint64_t total) {
            queue->post([progress, sent, total] { (*progress)(sent, total); });
        };
    }
    engine_.perform(std::move(request),
                    [queue = &queue_, completion = std::move(completion)](HttpResponse response) mutable {
                        queue->post([completion = std::move(completion), response = std::move(response)]() mutable {
                            if (completion) completion(std::move(response));
                        });
                    });
}

}  // namespace palora
