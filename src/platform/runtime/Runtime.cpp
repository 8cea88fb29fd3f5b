#include "platform/runtime/Runtime.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include "platform/socketio/SocketIOThread.hpp"

namespace palora {

Runtime& Runtime::shared() {
    static Runtime runtime;
    return runtime;
}

Runtime::Runtime() : core_(KSSDKCore::sharedInstance()), socketThread_(std::make_shared<SocketIOThread>()) {}

Runtime::~Runtime() = default;

}  // namespace palora
