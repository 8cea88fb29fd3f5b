/*
 * Sends one HTTPS request per call through a fresh libcurl easy handle, gathering the whole
 * response body in memory. A transfer that fails yields no response and an error string; any HTTP
 * status, including error statuses, counts as an answer.
 */
#include "HttpsFetcher.hpp"

#include <curl/curl.h>

#include <memory>

namespace palora::demo {
namespace {

// libcurl's write callback: `target` is the `Bytes` given as CURLOPT_WRITEDATA, and each chunk is
// appended to it. Returning `size * count` tells libcurl the whole chunk was taken; any other
// value would abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<Bytes*>(target);
    body->insert(body->end(), reinterpret_cast<std::uint8_t*>(data),
                 reinterpret_cast<std::uint8_t*>(data) + size * count);
    return size * count;
}

}  // namespace

HttpsFetcher::HttpsFetcher(std::string caFile) : caFile_(std::move(caFile)) {}

std::optional<HttpsFetcher::Response> HttpsFetcher::perform(const URLRequest& request, const std::string& body,
                                                            std::string& error) const {
    // Owned by a unique_ptr so the handle is cleaned up on every return path.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        error = "libcurl could not start";
        return std::nullopt;
    }
    // Each header becomes one "Name: value" entry; libcurl keeps only a pointer to the list, so
    // `headerList` must outlive curl_easy_perform below.
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

    Response response;
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
    // Only https is allowed, so a plain http URL fails instead of being fetched.
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for its timeouts, which matters when other threads run.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
    // An empty `caFile_` leaves libcurl's default store in use.
    if (!caFile_.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile_.c_str());
    if (!body.empty()) {
        // The explicit size lets a body contain zero bytes; CURLOPT_CUSTOMREQUEST still sets the
        // method that goes out, even though POSTFIELDS implies POST.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        error = request.method + " " + request.url + ": " + curl_easy_strerror(result);
        return std::nullopt;
    }
    // Reached for every status, so a 404 or 500 comes back as a Response.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace palora::demo
