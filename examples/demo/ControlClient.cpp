/*
 * Builds URLs for the control interface, sends them through HttpsFetcher, and accepts only a 200
 * answer whose body parses as JSON. Each failure leaves its reason in the caller's `error`. get
 * passes the application as a query parameter and post passes it in the JSON body.
 */
#include "ControlClient.hpp"

#include <curl/curl.h>

#include <memory>

namespace palora::demo {
namespace {

std::string queryValue(const std::string& value) {
    // A length of 0 makes curl measure the string itself; the unique_ptr frees curl's copy with
    // curl_free, and a null result becomes an empty string.
    std::unique_ptr<char, decltype(&curl_free)> escaped(curl_easy_escape(nullptr, value.c_str(), 0), curl_free);
    return escaped ? escaped.get() : "";
}

}  // namespace

ControlClient::ControlClient(std::string controlURL, std::string caFile, std::string app)
    : controlURL_(std::move(controlURL)), fetcher_(std::move(caFile)), app_(std::move(app)) {}

std::optional<Json> ControlClient::get(const std::string& path, std::string& error,
                                       const std::string& extraQuery) const {
    std::string url = controlURL_ + path + "?app=" + queryValue(app_);
    // extraQuery is appended as given, not escaped, so the caller must pass it already encoded.
    if (!extraQuery.empty()) url += "&" + extraQuery;
    return answer({url, "GET", {}}, "", error);
}

std::optional<Json> ControlClient::post(const std::string& path, Json body, std::string& error) const {
    // This overwrites any "app" member the caller put in the body.
    body["app"] = app_;
    return answer({controlURL_ + path, "POST", {{"Content-Type", "application/json"}}}, body.dump(), error);
}

std::optional<Json> ControlClient::answer(const URLRequest& request, const std::string& body,
                                          std::string& error) const {
    auto response = fetcher_.perform(request, body, error);
    if (!response) return std::nullopt;
    // The non-throwing parse marks bad JSON as discarded instead of throwing.
    Json json = Json::parse(response->body.begin(), response->body.end(), nullptr, false);
    // A non-200 status fails even with a valid JSON body; the message carries the status and at
    // most the first 200 bytes of the body.
    if (json.is_discarded() || response->status != 200) {
        error = "control " + request.url + " answered " + std::to_string(response->status) + ": " +
                std::string(response->body.begin(), response->body.end()).substr(0, 200);
        return std::nullopt;
    }
    return json;
}

// An empty result means either that no socket is connected or that the request failed; in the
// second case `error` holds the reason.
std::vector<std::string> ControlClient::connectedSockets(const std::string& userID, std::string& error) const {
    std::vector<std::string> out;
    auto clients = get("/socket/clients", error);
    if (!clients || !clients->is_array()) return out;
    for (const auto& client : *clients) {
        if (!client.is_object() || !client.value("connected", false)) continue;
        // userId is compared as JSON, so a numeric userId never equals the string ID; a client
        // without "socketId" adds an empty string.
        if (client.value("userId", Json()) == Json(userID)) out.push_back(client.value("socketId", ""));
    }
    return out;
}

}  // namespace palora::demo
