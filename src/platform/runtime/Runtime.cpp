#include "platform/runtime/Runtime.hpp"

#include "foundation/DebugOutput.hpp"
#include "platform/socketio/SocketIOThread.hpp"

namespace palora {

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() : socketThread_(std::make_shared<SocketIOThread>()) {
    mainQueue_.addSource(httpClient_.engine());
    mainQueue_.addSource(uploadClient_.engine());
}

// A client kept alive by a task still in the main queue outlives socketThread_ below and ends
// only with the queue: its connection must not report to the queue while that is destroyed.
Runtime::~Runtime() {
    DebugOutput::setMainThreadTest(nullptr);  // the test asks this runtime's queue
    socketThread_->stop();
    mainQueue_.removeSource(uploadClient_.engine());
    mainQueue_.removeSource(httpClient_.engine());
}

}  // namespace palora
