#pragma once

#include <PaloraCore/MainQueue.hpp>

#include <memory>
#include <mutex>

namespace palora {

class HttpClient;
class KSSDKCore;
class SocketIOThread;

/// Owns the pieces every part of the library runs on, and so the order in which they end:
/// the main queue, and the I/O threads that post to it (HTTP, Socket.IO), made on first use.
/// The threads are stopped before the queue is destroyed, so that no thread can post to a
/// queue that is gone, whichever of them was used first.
///
/// An object that keeps work of these threads alive until it is destroyed (the dialog store,
/// the real-time client) takes the runtime in its constructor, and so ends before it.
///
/// Thread safety: every member may be called from any thread.
class Runtime {
public:
    static Runtime& shared();

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    MainQueue& mainQueue() { return mainQueue_; }
    HttpClient& httpClient();
    std::shared_ptr<SocketIOThread> socketThread();

private:
    // Declared in the order they must be made; the destructor stops the threads first.
    KSSDKCore& core_;  // its debug flag is read on every thread
    MainQueue mainQueue_;
    std::mutex mutex_;
    std::unique_ptr<HttpClient> httpClient_;
    std::shared_ptr<SocketIOThread> socketThread_;
};

}  // namespace palora
