#pragma once

#include "platform/http/HttpExchange.hpp"
#include "platform/http/TransferEngine.hpp"

#include <functional>

namespace palora {

/// The library's HTTPS client for REST requests and the failure log: one transfer engine,
/// served on the main thread by the main queue (see TransferEngine). At most 6 connections
/// per host and 24 in all are open; requests beyond them wait for one. A request started from
/// one completion and ended in the next therefore never changes threads: the thread that runs
/// the queue is the one that waits for the answer.
///
/// Thread safety: perform() may be called from any thread; the completion runs on the main
/// thread, exactly once, never inside perform(), outside any queued task: it should hand its
/// result to the main queue rather than run application code itself.
class HttpClient {
public:
    using Completion = TransferEngine::Completion;

    static constexpr long maximumConnectionsPerHost = 6;
    static constexpr long maximumConnections = 24;

    static HttpClient& shared();

    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void perform(HttpRequest request, Completion completion);

    /// The engine the main queue serves.
    TransferEngine& engine() { return engine_; }

    /// Closes the connections kept for reuse and drops the idle handles' TLS sessions, so the
    /// next requests start as the first ones did (the benchmarks measure a cold start). Main
    /// thread, while no request is waiting or in flight; returns false otherwise.
    bool closeIdleConnections();

    /// Hands every request to `exchange` from now on instead of the network (the fuzz targets
    /// play the network through it); an empty one restores the network. The exchange calls
    /// the completion exactly once, never inside perform(). Set it before any request.
    using Exchange = std::function<void(HttpRequest, Completion)>;
    void setExchange(Exchange exchange) { exchange_ = std::move(exchange); }

private:
    Exchange exchange_;
    TransferEngine engine_;
};

}  // namespace palora
