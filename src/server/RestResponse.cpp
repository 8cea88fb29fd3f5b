#include "server/RestResponse.hpp"

#include "core/Redaction.hpp"
#include "diagnostics/KSLoggingManager.hpp"
#include "platform/http/HttpClient.hpp"

#include <PaloraCore/KSUtility.hpp>

namespace palora {

RestResponse RestResponse::read(const HttpResponse& response) {
    if (response.error) return {std::nullopt, *response.error};
    if (response.body.empty())
        return {std::nullopt, "Response could not be serialized, input data was nil or zero length."};
    Json value = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return {std::nullopt, "JSON could not be serialized because the response body is not valid JSON (HTTP status " +
                                  std::to_string(response.status) + ")."};
    return {std::move(value), std::nullopt};
}

void RestResponse::deliver(KSRequest::Method method, const std::string& url, const std::optional<Json>& parameters,
                           const RestCompletion& completion) && {
    OptionalError error;
    if (failure) {
        error = Error::errorWithPLError(PLError::serverError, *failure);
        KSUtility::loggingPrint([&] { return "Request Error: " + *failure; });
    } else {
        KSUtility::loggingPrint([&] { return "Request response: " + Redaction::json(*value).dump(); });
        if (value->is_object()) error = KSRequest::processErrorInfo(*value);
    }
    if (error) KSLoggingManager::sharedInstance().logError(*error, KSRequest::methodName(method), url, parameters);
    if (completion) completion(std::move(value), std::move(error));
}

}  // namespace palora
