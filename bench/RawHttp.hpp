#pragma once

#include <curl/curl.h>

#include <map>
#include <string>

namespace palora::bench {

/// The baselines' HTTP client: one libcurl easy handle, reused for every request, with the
/// library's TLS and HTTP version (HTTP/2 over TLS, the same CA bundle).
class RawHttp {
public:
    struct Response {
        long status = 0;
        std::string body;
        std::string error;
    };
    using Headers = std::map<std::string, std::string>;

    explicit RawHttp(std::string caBundle);
    ~RawHttp();
    RawHttp(const RawHttp&) = delete;
    RawHttp& operator=(const RawHttp&) = delete;

    /// GET when `body` is empty and `method` is GET; the headers are sent as given.
    Response perform(const std::string& method, const std::string& url, const Headers& headers,
                     const std::string& body = "");
    /// Connections this handle opened so far.
    long connectionsOpened() const { return connections_; }

    /// The handle's TLS and HTTP options, shared with the curl-multi baseline.
    static void configure(CURL* easy, const std::string& caBundle);
    static curl_slist* headerList(const Headers& headers);

private:
    CURL* easy_;
    std::string caBundle_;
    long connections_ = 0;
};

}  // namespace palora::bench
