#pragma once

#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpClient.hpp"
#include "platform/media/UploadClient.hpp"

#include <memory>

namespace palora {

class SocketIOThread;

/// Owns the pieces every part of the library runs on, and so the order in which they end:
/// the main queue, the REST and upload clients it serves while it waits, and the Socket.IO I/O thread
/// that posts to it. They are made together, in the order of the members below, and
/// destroyed in the reverse order: the thread stops and the client lets go of the queue
/// before the queue goes, whichever of them a program used first.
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
    HttpClient& httpClient() { return httpClient_; }
    UploadClient& uploadClient() { return uploadClient_; }
    const std::shared_ptr<SocketIOThread>& socketThread() { return socketThread_; }

private:
    MainQueue mainQueue_;
    // Sets up libcurl and OpenSSL: their exit handlers, registered here, run only after this
    // runtime has stopped every thread that uses them. Its transfers still in flight at the
    // end fail into the queue, which is still there.
    HttpClient httpClient_;
    // Its uploads still in flight at the end post their failure to the queue, still there.
    UploadClient uploadClient_{mainQueue_};
    // The object ends with its last client; its thread stops with the runtime.
    std::shared_ptr<SocketIOThread> socketThread_;
};

}  // namespace palora
