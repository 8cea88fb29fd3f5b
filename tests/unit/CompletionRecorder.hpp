#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/objectstore/ObjectStore.hpp"
#include "support/MainQueueCheck.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace palora::test {

/// Records every call of a completion. A call that arrives off the main queue's thread fails
/// the running test (expectOnMainQueue), and is still recorded.
template <class... Args>
class CompletionRecorder {
public:
    using Arguments = std::tuple<std::decay_t<Args>...>;

    std::function<void(Args...)> completion() {
        return [state = state_](Args... args) {
            expectOnMainQueue();
            std::lock_guard lock(state->mutex);
            state->calls.push_back(Arguments(std::move(args)...));
        };
    }

    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.size();
    }
    bool called() const { return count() > 0; }
    /// The arguments of the first call (check called() first).
    Arguments result() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls.at(0);
    }
    /// Drives the main queue until the completion was called.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return MainQueue::shared().runUntil([this] { return called(); }, timeout);
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<Arguments> calls;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

using RestRecorder = CompletionRecorder<std::optional<Json>, OptionalError>;

/// Runs `task` in a transaction of `store` and drives the main queue until it has run. As
/// transactions run in the order begun, everything begun before has run too.
inline bool runInStore(ObjectStore& store, std::function<void(ObjectStoreTransaction&)> task = {}) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    store.beginTransaction([task = std::move(task), done](ObjectStoreTransaction& transaction) {
        if (task) task(transaction);
        *done = true;
        MainQueue::shared().post([] {});
    });
    bool ran = MainQueue::shared().runUntil([&] { return done->load(); }, std::chrono::seconds(20));
    MainQueue::shared().runPending();
    return ran;
}

}  // namespace palora::test
