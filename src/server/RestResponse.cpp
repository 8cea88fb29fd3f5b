/*
 * Converts a finished HTTP exchange into a JSON value or an error in two steps. read sorts the
 * transfer into refused, failed, empty or parsed. result, or deliver, which wraps it, then turns
 * that into the completion's pair. result logs every outcome locally and sends failures and
 * service errors, but not refusals, to KSLoggingManager.
 */
#include "server/RestResponse.hpp"

#include "diagnostics/KSLoggingManager.hpp"
#include "foundation/JsonReader.hpp"
#include "foundation/Redaction.hpp"
#include "platform/http/HttpClient.hpp"

#include <PaloraCore/KSUtility.hpp>

namespace palora {

RestResponse RestResponse::read(const HttpResponse& response) {
    RestResponse parsed;
    parsed.status = response.status;
    // True whenever the transport reported no error, even for an empty or non-JSON body or an
    // error status.
    parsed.answered = !response.refused && !response.error;
    parsed.requestLeft = response.requestLeft;
    if (response.refused) {
        // A refusal without a message still gets a fixed description.
        parsed.refusal = response.error.value_or("The request was not sent");
    } else if (response.error) {
        parsed.failure = *response.error;
    } else if (response.body.empty()) {
        // An empty body is a failure even when the status is 2xx.
        parsed.failure = "Response could not be serialized, input data was nil or zero length.";
    } else {
        std::string problem;
        parsed.value = JsonReader::read(response.body, &problem);
        if (!parsed.value)
            parsed.failure = "JSON could not be serialized because the response body is not valid JSON (HTTP status " +
                             std::to_string(response.status) + "): " + problem;
    }
    return parsed;
}

void RestResponse::deliver(KSRequest::Method method, const std::string& url, const std::optional<Json>& parameters,
                           const RestCompletion& completion) && {
    auto [answer, error] = std::move(*this).result(method, url, parameters);
    if (completion) completion(std::move(answer), std::move(error));
}

std::pair<std::optional<Json>, OptionalError> RestResponse::result(KSRequest::Method method, const std::string& url,
                                                                   const std::optional<Json>& parameters) && {
    if (refusal) {
        // Nothing went out: like a JSON body that cannot be written, the caller's to mend.
        KSUtility::loggingPrint([&] { return "Request refused: " + *refusal; });
        return {std::nullopt, Error::errorWithPLError(PLError::invalidParams, *refusal)};
    }
    OptionalError error;
    // For a response built by read(), exactly one of refusal, failure and value is set, so value
    // is present in the else branch.
    if (failure) {
        error = Error::errorWithPLError(PLError::serverError, *failure);
        KSUtility::loggingPrint([&] { return "Request Error: " + *failure; });
    } else {
        KSUtility::loggingPrint([&] { return "Request response: " + Redaction::json(*value).dump(); });
        // A body that is not an object, such as an array, is returned as the value without an
        // error check.
        if (value->is_object()) error = KSRequest::processErrorInfo(*value);
    }
    if (error) KSLoggingManager::sharedInstance().logError(*error, KSRequest::methodName(method), url, parameters);
    return {std::move(value), std::move(error)};
}

}  // namespace palora
