#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>

#include <map>
#include <optional>
#include <string>

namespace palora {

/// The only way to the service's REST interface: endpoints per environment, the signed token
/// and header set, the request itself and the reading of its response.
///
/// Threads: call on the main queue. Every completion is called exactly once, on the main
/// queue, never inline: requests refused before sending complete from the queue too.
///
/// Refused with `invalidParams` and nothing sent: the JSON-body form without a body or with
/// one that cannot be written as JSON, and a header value holding CR, LF or NUL (such as an
/// access token from elsewhere). A response body longer than the configuration's
/// `maximumResponseBytes` is cut off and completes with `serverError`.
///
/// What a completion receives (RestCompletion):
/// - (the parsed JSON value, none): a JSON answer, whatever the HTTP status (the service puts
///   its errors in the body);
/// - (that value, the error it reports): a dictionary answer with an "error" member
///   (processErrorInfo(): the service's code and reason, or serverError);
/// - (none, serverError 90500 with the failure as its description): no complete answer
///   (connection, TLS or time-out failure), an empty body or one that is not JSON;
/// - (none, invalidParams): refused, nothing sent (above).
/// Every error but a refusal is also queued for the remote failure log. The static
/// operations without a completion are synchronous.
class KSRequest {
public:
    using Headers = std::map<std::string, std::string>;

    enum class Method { GET, POST, PUT, DELETE };

    static constexpr const char* apiVersion = "v3";

    /// An HS256 token of {"timestamp": "<unix seconds>", "token": <access token, when any>}
    /// signed with the application secret; none if it cannot be made.
    static std::optional<std::string> authorizationToken();
    /// Authorization, APP_ID, Device-ID, TOKEN (logged in), Core-Version, Ui-Version (when
    /// known) and Content-Encoding.
    static Headers paloraHeader();

    /// The real-time channel's URL: the configuration's chatURLOverride, else
    /// "https://<chat host of the environment>:8002".
    static std::string chatHost();
    /// The REST base: baseURLOverride, else "https://<REST host of the environment>/api/".
    static std::string baseServerURL();
    /// pollingURLOverride, else "https://<REST host of production or sandbox>:7999/api/".
    static std::string basePollingServerURL();

    /// "GET", "POST", "PUT" and "DELETE" map to themselves; any other text to GET.
    static Method methodFromString(const std::string& method);
    static const char* methodName(Method method);

    /// Sends `method` to baseServerURL() + "v3" + `path` with the header set. Without
    /// `sendJSONBody`, `parameters` are URL-encoded: the query of GET and DELETE, the form body
    /// of POST and PUT. With it, `jsonBody` goes out as JSON, always as POST. The completion
    /// receives what the class comment lists, once, on the main queue, never inline.
    static void startRequest(const std::string& httpMethod, const std::string& path, bool sendJSONBody,
                             std::optional<Json> parameters, std::optional<Json> jsonBody, RestCompletion completion);
    /// Sends a request to a full URL with the header set plus `headers` (which win over the
    /// set's own). Parameters and body as startRequest(); completes the same way.
    static void request(Method method, bool sendJSONBody, const std::string& URLString, std::optional<Json> parameters,
                        std::optional<Headers> headers, std::optional<Json> jsonBody, RestCompletion completion);

    /// The error a response dictionary reports in "error", or none. A "code" that is not an
    /// integer within 64 bits (1.5, 1e300) counts as no code: `serverError`, "Server error".
    static OptionalError processErrorInfo(const Json& response);
};

}  // namespace palora
