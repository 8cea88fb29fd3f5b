#include "platform/runtime/Runtime.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include "platform/http/HttpClient.hpp"
#include "platform/socketio/SocketIOThread.hpp"

namespace palora {

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() : core_(KSSDKCore::sharedInstance()) {}

Runtime::~Runtime() {
    // The Socket.IO thread ends with its last client: clients are held by objects that took
    // this runtime in their constructor, and are gone by now.
    std::shared_ptr<SocketIOThread> socketThread;
    std::unique_ptr<HttpClient> httpClient;
    {
        std::lock_guard lock(mutex_);
        socketThread = std::move(socketThread_);
        httpClient = std::move(httpClient_);
    }
    socketThread.reset();
    httpClient.reset();  // its requests still in flight complete now, posting to the queue
}

HttpClient& Runtime::httpClient() {
    std::lock_guard lock(mutex_);
    if (!httpClient_) httpClient_ = std::make_unique<HttpClient>();
    return *httpClient_;
}

std::shared_ptr<SocketIOThread> Runtime::socketThread() {
    std::lock_guard lock(mutex_);
    if (!socketThread_) socketThread_ = std::make_shared<SocketIOThread>();
    return socketThread_;
}

}  // namespace palora
