/*
 * Parses an absolute URL with libcurl's URL API and hands back its scheme, host and path. A
 * temporary URL handle is set from the text, each part is copied out of it, and the handle is
 * released when parsing ends.
 */
#include "platform/http/URLComponents.hpp"

#include <curl/curl.h>

#include <memory>

namespace palora {

namespace {

// Lets a unique_ptr release the URL handle on every return path of parse().
struct URLCloser {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    // libcurl allocates the text; it is copied into a std::string and then released with
    // curl_free, because callers own no libcurl memory.
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(const std::string& url) {
    std::unique_ptr<CURLU, URLCloser> handle(curl_url());
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch still parse; text without a
    // scheme is rejected.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    URLComponents components;
    components.scheme = *scheme;
    components.host = part(handle.get(), CURLUPART_HOST).value_or("");
    components.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    // Keeps the documented promise that the path is at least "/" even if libcurl reports an empty
    // one.
    if (components.path.empty()) components.path = "/";
    return components;
}

}  // namespace palora
