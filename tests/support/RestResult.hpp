#pragma once

#include <PaloraCore/Completions.hpp>

#include "support/MainQueueCheck.hpp"

#include <optional>

namespace palora::test {

/// Captures what a REST completion received and how often it was called; a call off the main
/// queue's thread fails the running test.
struct RestResult {
    int calls = 0;
    std::optional<Json> value;
    OptionalError error;

    RestCompletion completion() {
        return [this](std::optional<Json> v, OptionalError e) {
            expectOnMainQueue();
            ++calls;
            value = std::move(v);
            error = std::move(e);
        };
    }
    bool done() const { return calls > 0; }
};

}  // namespace palora::test
