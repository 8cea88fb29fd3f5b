/*
 * Turns a request description into an HttpRequest and the transfer's result into a RestOutcome.
 * perform merges the standard headers with the caller's and puts parameters in the query string or
 * a form body, or sends a JSON body as POST. It then hands the request to HttpClient. When the
 * transfer ends, the response is parsed once into a RestResponse, and a separate main-queue task
 * builds the outcome and calls the completion. A JSON body that is missing or cannot be dumped is
 * refused before anything is sent, yet it is still completed through the main queue.
 */
#include "server/RestCall.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpClient.hpp"
#include "platform/http/URLEncodedForm.hpp"
#include "server/RestResponse.hpp"

#include <cmath>
#include <memory>

namespace palora {

namespace {

// JSON text cannot carry NaN or infinities, nor text that is not UTF-8.
bool isSerialisable(const Json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        // Recurses into every element or member value; object keys are checked separately below
        // because this loop yields only values.
        for (const auto& member : value)
            if (!isSerialisable(member)) return false;
        if (value.is_object())
            for (const auto& [key, member] : value.items()) {
                (void)member;
                // Dumping a key on its own throws when the key is not valid UTF-8, the same test
                // applied to string values.
                try {
                    (void)Json(key).dump();
                } catch (const Json::exception&) {
                    return false;
                }
            }
    }
    if (value.is_string()) {
        try {
            (void)value.dump();
        } catch (const Json::exception&) {
            return false;
        }
    }
    return true;
}

}  // namespace

void RestCall::start(const std::string& httpMethod, const std::string& path, std::optional<Json> parameters,
                     Completion completion, bool sendOnce) {
    perform(KSRequest::methodFromString(httpMethod), false, KSRequest::baseServerURL() + KSRequest::apiVersion + path,
            std::move(parameters), std::nullopt, std::nullopt, std::move(completion), sendOnce);
}

void RestCall::perform(KSRequest::Method method, bool sendJSONBody, const std::string& URLString,
                       std::optional<Json> parameters, std::optional<KSRequest::Headers> headers,
                       std::optional<Json> jsonBody, Completion completion, bool sendOnce) {
    using Method = KSRequest::Method;
    // Caller headers replace standard ones of the same name, Authorization included.
    KSRequest::Headers headerSet = KSRequest::paloraHeader();
    if (headers)
        for (const auto& [name, value] : *headers) headerSet[name] = value;

    HttpRequest http;
    // The CA bundle and size limit are read from configuration on each call, so a change applies
    // to later requests.
    http.caBundle = KSSDKCore::sharedInstance().configuration.caBundle;
    http.maximumResponseBytes = KSSDKCore::sharedInstance().configuration.maximumResponseBytes;
    http.url = URLString;
    http.sendOnce = sendOnce;
    if (!sendJSONBody) {
        http.method = KSRequest::methodName(method);
        if (parameters) {
            std::string encoded = URLEncodedForm::encode(*parameters);
            if (method == Method::GET || method == Method::DELETE) {
                if (!encoded.empty()) http.url += (http.url.find('?') == std::string::npos ? "?" : "&") + encoded;
            } else {
                headerSet["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8";
                http.body = std::move(encoded);
            }
        }
    } else {
        // The JSON form always goes out as POST, whatever was asked for.
        http.method = "POST";
        // In this form the parameters are not sent; they are still kept below for error logging.
        if (!jsonBody || !isSerialisable(*jsonBody)) {
            // Refused at once, yet completed from the main queue like every other request.
            if (completion)
                MainQueue::shared().post([completion = std::move(completion), missing = !jsonBody] {
                    RestOutcome outcome;
                    outcome.refused = true;
                    outcome.error = Error::errorWithPLError(
                        PLError::invalidParams, missing ? "missing http body json" : "invalid http body json");
                    completion(std::move(outcome));
                });
            return;
        }
        headerSet["Content-Type"] = "application/json";
        // Set after the caller's headers were merged, so a caller cannot override either value for
        // a JSON body.
        headerSet["Content-Encoding"] = "gzip";
        http.body = jsonBody->dump();
    }
    for (auto& [name, value] : headerSet) http.headers.emplace_back(name, value);

    // An owned copy, because the reference URLString need not outlive the asynchronous callback.
    const std::string url = URLString;
    HttpClient::shared().perform(std::move(http), [method, url, parameters = std::move(parameters),
                                                   completion = std::move(completion)](HttpResponse response) mutable {
        // Parsed once, here as the transfer ends; the caller's completion runs as a task of its own.
        auto parsed = std::make_shared<RestResponse>(RestResponse::read(response));
        MainQueue::shared().post([method, url = std::move(url), parameters = std::move(parameters),
                                  completion = std::move(completion), parsed]() mutable {
            RestOutcome outcome;
            // The status fields are copied before result() moves the response's contents out.
            outcome.status = parsed->status;
            outcome.answered = parsed->answered;
            outcome.requestLeft = parsed->requestLeft;
            outcome.refused = parsed->refusal.has_value();
            auto [value, error] = std::move(*parsed).result(method, url, parameters);
            outcome.value = std::move(value);
            outcome.error = std::move(error);
            if (completion) completion(std::move(outcome));
        });
    });
}

}  // namespace palora
