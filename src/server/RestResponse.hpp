#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSRequest.hpp>

#include <optional>
#include <string>

namespace palora {

struct HttpResponse;

/// What a REST exchange gave: the JSON body, or why there is none. Every body the service
/// sends is read here and nowhere else.
struct RestResponse {
    std::optional<Json> value;
    std::optional<std::string> failure;  ///< description of the client's error
    std::optional<std::string> refusal;  ///< why the request was not sent at all
    long status = 0;                     ///< the HTTP status, when an answer came
    bool answered = false;               ///< a whole answer came (whatever its body)
    bool requestLeft = false;            ///< without an answer: some of the request went out

    /// Reads the body once, as the transfer ends: a transport failure, an empty body or text that
    /// is not JSON becomes a failure; a request the client did not send, a refusal.
    static RestResponse read(const HttpResponse& response);

    /// On the main queue: turns the response into the completion's value and error (a refusal,
    /// a failure, or the "error" member of a dictionary), logs a service or transport error
    /// remotely and calls `completion`.
    void deliver(KSRequest::Method method, const std::string& url, const std::optional<Json>& parameters,
                 const RestCompletion& completion) &&;
    /// The same turned into the completion's value and error, logged as deliver() does.
    std::pair<std::optional<Json>, OptionalError> result(KSRequest::Method method, const std::string& url,
                                                         const std::optional<Json>& parameters) &&;
};

}  // namespace palora
