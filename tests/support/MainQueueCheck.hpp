#pragma once

#include <PaloraCore/MainQueue.hpp>

#include <gtest/gtest.h>

#include <utility>

namespace palora::test {

/// Fails the running test when called off the main queue's thread: every completion and
/// delegate call of the library arrives on the main queue. The test recorders call it on
/// every completion they are given.
inline void expectOnMainQueue() {
    if (MainQueue::shared().isMainThread()) return;
    ADD_FAILURE() << "a completion arrived off the main queue's thread";
    MainQueue::shared().post([] {});  // wake a test waiting on the queue, so it ends at once
}

/// `completion` with the check above in front of it.
template <class Completion>
auto onMainQueue(Completion completion) {
    return [completion = std::move(completion)](auto&&... arguments) mutable {
        expectOnMainQueue();
        return completion(std::forward<decltype(arguments)>(arguments)...);
    };
}

}  // namespace palora::test
