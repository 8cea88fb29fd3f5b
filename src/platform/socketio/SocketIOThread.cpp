#include "platform/socketio/SocketIOThread.hpp"

#include "platform/runtime/Runtime.hpp"

namespace palora {

std::shared_ptr<SocketIOThread> SocketIOThread::shared() { return Runtime::shared().socketThread(); }

SocketIOThread::SocketIOThread() : work_(boost::asio::make_work_guard(context_)) {
    thread_ = std::thread([this] {
        // A handler that throws is a bug; it must not take the other connections with it.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
            }
        }
    });
}

SocketIOThread::~SocketIOThread() { stop(); }

void SocketIOThread::stop() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace palora
