#include "platform/socketio/SocketIOThread.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

namespace palora {

std::shared_ptr<SocketIOThread> SocketIOThread::shared() {
    static const std::shared_ptr<SocketIOThread> instance = std::make_shared<SocketIOThread>();
    return instance;
}

SocketIOThread::SocketIOThread() : work_(boost::asio::make_work_guard(context_)) {
    // The I/O thread posts to the main queue and logs through the facade's debug flag: both
    // are made first so that they are destroyed after this thread has stopped.
    (void)MainQueue::shared();
    (void)KSSDKCore::sharedInstance();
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

SocketIOThread::~SocketIOThread() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace palora
