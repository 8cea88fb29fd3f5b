/*
 * Wraps one libcurl easy handle. perform resets it, applies configure's TLS and HTTP/2 options,
 * then the request's body, headers and URL. It collects the body through append and adds the
 * connections each transfer opened to a running count. configure and headerList are static so
 * other handles can share the same setup.
 */
#include "RawHttp.hpp"

namespace palora::bench {

namespace {

// Returning the full size*count tells libcurl all the data was taken; anything less would end the
// transfer with an error.
size_t append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

RawHttp::RawHttp(std::string caBundle) : easy_(curl_easy_init()), caBundle_(std::move(caBundle)) {}

RawHttp::~RawHttp() { curl_easy_cleanup(easy_); }

// PIPEWAIT makes a request wait to multiplex on a connection being set up rather than open
// another; an empty ACCEPT_ENCODING offers every encoding libcurl supports; an empty caBundle
// leaves libcurl's default CA store.
void RawHttp::configure(CURL* easy, const std::string& caBundle) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
}

curl_slist* RawHttp::headerList(const Headers& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    return list;
}

RawHttp::Response RawHttp::perform(const std::string& method, const std::string& url, const Headers& headers,
                                   const std::string& body) {
    Response response;
    // The reset drops the previous request's options but keeps the handle's open connections, so
    // later requests can reuse them.
    curl_easy_reset(easy_);
    configure(easy_, caBundle_);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    if (method == "POST" || method == "PUT") {
        // The size is set as well, so the body's length comes from the string, not from a
        // terminating zero; a PUT is sent as a POST with its method renamed.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        if (method == "PUT") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
    }
    curl_slist* list = headerList(headers);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    CURLcode code = curl_easy_perform(easy_);
    // Freed only after the transfer, since libcurl uses the list while it runs.
    curl_slist_free_all(list);
    if (code != CURLE_OK) response.error = curl_easy_strerror(code);
    // Read even on failure; the status is then 0 when no response came.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
    long opened = 0;
    // The connections this transfer had to open, 0 when it reused one.
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &opened);
    connections_ += opened;
    return response;
}

}  // namespace palora::bench
