/*
 * Helpers of KSRequest describe every call to the service: base URLs, taken from a configured
 * override or from the active environment's hosts; the headers each call carries, with a bearer
 * token from RequestToken; and the mapping between method texts and Method. startRequest and
 * request forward to RestCall::perform and reduce its RestOutcome to a value and an error.
 * processErrorInfo turns the "error" member of a decoded response into an Error, and RestResponse
 * calls it after parsing.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpClient.hpp"
#include "platform/http/URLEncodedForm.hpp"
#include "server/RequestToken.hpp"
#include "server/RestCall.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace palora {

namespace {

// The flags are tested in this order, so sandbox wins over stress test and stress test over
// staging when several are set; with none set, production is used.
const EnvironmentHosts& currentHosts(const KSSDKCore& core) {
    const auto& config = core.configuration;
    if (core.useSandbox) return config.sandbox;
    if (core.stressTest) return config.stressTest;
    if (core.staging) return config.staging;
    return config.production;
}

// The service's error codes are integers. A number that is not one (fractional, beyond the
// 64-bit range, such as 1e300) is no code of the service's and is treated like a missing code;
// converting it would be undefined.
std::optional<long long> serviceErrorCode(const Json& code) {
    // A signed integer converts directly; an unsigned one is checked below because a value above
    // the long long maximum would wrap.
    if (code.is_number_integer() && !code.is_number_unsigned()) return code.get<long long>();
    if (code.is_number_unsigned()) {
        const auto value = code.get<std::uint64_t>();
        // Example: 18446744073709551615 is above 9223372036854775807 and gives no code.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(value);
    }
    if (!code.is_number_float()) return std::nullopt;
    const double value = code.get<double>();
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts.
    constexpr double limit = 9223372036854775808.0;
    // Example: 42.0 gives 42, while 42.5 (not whole), 1e300 (at or above the limit) and NaN give
    // no code.
    if (!std::isfinite(value) || value != std::trunc(value) || value >= limit || value < -limit) return std::nullopt;
    return static_cast<long long>(value);
}

}  // namespace

std::optional<std::string> KSRequest::authorizationToken() {
    return RequestToken::make(KSSDKCore::sharedInstance().applicationSecret);
}

KSRequest::Headers KSRequest::paloraHeader() {
    auto& core = KSSDKCore::sharedInstance();
    Headers headers;
    // Without a token the header is still sent, as "Bearer " with nothing after it.
    headers["Authorization"] = "Bearer " + authorizationToken().value_or("");
    headers["APP_ID"] = core.applicationKey;
    headers["Device-ID"] = KSUtility::deviceID();
    // The access token and version headers are added only when their values exist.
    if (auto token = core.paloraUserAccessToken()) headers["TOKEN"] = *token;
    if (core.coreVersion) headers["Core-Version"] = *core.coreVersion;
    if (core.uiVersion) headers["Ui-Version"] = *core.uiVersion;
    headers["Content-Encoding"] = "gzip";
    return headers;
}

std::string KSRequest::chatHost() {
    auto& core = KSSDKCore::sharedInstance();
    if (!core.configuration.chatURLOverride.empty()) return core.configuration.chatURLOverride;
    // Chat always uses port 8002 on the environment's chat host unless an override is set.
    return "https://" + currentHosts(core).chatHost + ":8002";
}

std::string KSRequest::baseServerURL() {
    auto& core = KSSDKCore::sharedInstance();
    if (!core.configuration.baseURLOverride.empty()) return core.configuration.baseURLOverride;
    return "https://" + currentHosts(core).restHost + "/api/";
}

std::string KSRequest::basePollingServerURL() {
    auto& core = KSSDKCore::sharedInstance();
    if (!core.configuration.pollingURLOverride.empty()) return core.configuration.pollingURLOverride;
    // Polling knows only two host sets: with staging or stress test selected it still goes to
    // production.
    const auto& hosts = core.useSandbox ? core.configuration.sandbox : core.configuration.production;
    return "https://" + hosts.restHost + ":7999/api/";
}

// The match is exact and case-sensitive, so "post", "PATCH" or any other text becomes GET.
KSRequest::Method KSRequest::methodFromString(const std::string& method) {
    if (method == "POST") return Method::POST;
    if (method == "PUT") return Method::PUT;
    if (method == "DELETE") return Method::DELETE;
    return Method::GET;
}

const char* KSRequest::methodName(Method method) {
    switch (method) {
        case Method::GET: return "GET";
        case Method::POST: return "POST";
        case Method::PUT: return "PUT";
        case Method::DELETE: return "DELETE";
    }
    // Reached only for a value outside the four enumerators.
    return "GET";
}

void KSRequest::startRequest(const std::string& httpMethod, const std::string& path, bool sendJSONBody,
                             std::optional<Json> parameters, std::optional<Json> jsonBody, RestCompletion completion) {
    // Base URL, apiVersion and path are concatenated with no separator added between them.
    request(methodFromString(httpMethod), sendJSONBody, baseServerURL() + apiVersion + path, std::move(parameters),
            std::nullopt, std::move(jsonBody), std::move(completion));
}

void KSRequest::request(Method method, bool sendJSONBody, const std::string& URLString, std::optional<Json> parameters,
                        std::optional<Headers> headers, std::optional<Json> jsonBody, RestCompletion completion) {
    RestCall::perform(method, sendJSONBody, URLString, std::move(parameters), std::move(headers), std::move(jsonBody),
                      [completion = std::move(completion)](RestOutcome outcome) {
                          // Only the value and error reach the caller; the status and the
                          // answered, refused and requestLeft flags are dropped here.
                          if (completion) completion(std::move(outcome.value), std::move(outcome.error));
                      });
}

OptionalError KSRequest::processErrorInfo(const Json& response) {
    // A response that is not an object, or an object without "error", means no error.
    if (!response.is_object()) return std::nullopt;
    auto it = response.find("error");
    if (it == response.end()) return std::nullopt;
    const Json& error = *it;
    if (error.is_object()) {
        auto code = error.find("code");
        auto reason = error.find("reason");
        // The code must be present and convertible by serviceErrorCode, and the reason must be a
        // string; any other error object falls through to a generic server error.
        if (code != error.end() && reason != error.end() && reason->is_string()) {
            if (auto value = serviceErrorCode(*code)) {
                const auto& text = reason->get_ref<const std::string&>();
                return Error::plError(*value, text, text);
            }
        }
        return Error::errorWithPLError(PLError::serverError, "Server error");
    }
    // A plain string becomes a server error carrying that text; a number, null or array under
    // "error" is ignored.
    if (error.is_string()) return Error::errorWithPLError(PLError::serverError, error.get<std::string>());
    return std::nullopt;
}

}  // namespace palora
