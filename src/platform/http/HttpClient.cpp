/*
 * Fronts one TransferEngine built with the per-host and total connection caps, and sends each
 * request to the installed exchange when one is set, otherwise to the engine.
 */
#include "platform/http/HttpClient.hpp"

#include "platform/runtime/Runtime.hpp"

namespace palora {

HttpClient& HttpClient::shared() { return Runtime::shared().httpClient(); }

HttpClient::HttpClient() : engine_(TransferEngine::Limits{maximumConnectionsPerHost, maximumConnections}) {}

bool HttpClient::closeIdleConnections() { return engine_.closeIdleConnections(); }

void HttpClient::perform(HttpRequest request, Completion completion) {
    if (exchange_) {
        exchange_(std::move(request), std::move(completion));
        return;
    }
    engine_.perform(std::move(request), std::move(completion));
}

}  // namespace palora
