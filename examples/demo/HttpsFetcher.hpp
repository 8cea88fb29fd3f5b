// Plain HTTPS requests of the demo itself, outside the library: fetching an uploaded image back
// (as an application's own HTTP stack would, given the library's prepared request) and
// talking to the local service's control interface.
#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/URLRequest.hpp>

#include <optional>
#include <string>

namespace palora::demo {

class HttpsFetcher {
public:
    struct Response {
        long status = 0;
        Bytes body;
    };

    /// Trusts the PEM bundle `caFile`, or the system's store when it is empty.
    explicit HttpsFetcher(std::string caFile);

    /// Sends `request` (its method, URL and headers) with `body` when it is not empty. Returns
    /// the status and body, or none with `error` set when no answer arrived in 20 seconds.
    std::optional<Response> perform(const URLRequest& request, const std::string& body, std::string& error) const;

private:
    std::string caFile_;
};

}  // namespace palora::demo
