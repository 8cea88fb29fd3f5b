#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSRequest.hpp>

#include <functional>
#include <optional>
#include <string>

namespace palora {

/// How a REST exchange ended, for callers that must tell a refusal from a lost answer: what
/// KSRequest's completion receives, and the HTTP status, whether an answer came and, when none
/// came, whether the request may have reached the service.
struct RestOutcome {
    std::optional<Json> value;
    OptionalError error;
    long status = 0;           ///< the HTTP status of the answer; 0 without one
    bool answered = false;     ///< a whole answer came
    bool requestLeft = false;  ///< no answer came, but some of the request went out
    bool refused = false;      ///< nothing was sent: the request itself was unfit
};

/// KSRequest's way to the service, with the whole outcome.
class RestCall {
public:
    using Completion = std::function<void(RestOutcome)>;

    /// As KSRequest::request(); `completion` gets the outcome once, on the main queue, never
    /// inline.
    static void perform(KSRequest::Method method, bool sendJSONBody, const std::string& URLString,
                        std::optional<Json> parameters, std::optional<KSRequest::Headers> headers,
                        std::optional<Json> jsonBody, Completion completion, bool sendOnce = false);
    /// As KSRequest::startRequest() with URL-encoded parameters. With `sendOnce`, the transport
    /// never sends the request a second time by itself (see HttpRequest::sendOnce).
    static void start(const std::string& httpMethod, const std::string& path, std::optional<Json> parameters,
                      Completion completion, bool sendOnce = false);
};

}  // namespace palora
