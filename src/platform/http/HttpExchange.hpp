#pragma once

#include <PaloraCore/Bytes.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace palora {

/// A multipart/form-data body: text fields, then one file part read in place from `file`
/// (kept alive until the transfer ends, never copied).
struct HttpForm {
    std::vector<std::pair<std::string, std::string>> fields;
    std::shared_ptr<const Bytes> file;
    std::string fileName = "file";
};

/// One HTTP exchange to make.
struct HttpRequest {
    std::string method = "GET";  ///< GET, POST, PUT or DELETE
    std::string url;             ///< https only
    /// Sent as given; a name or value that could end the header line early (CR, LF, NUL, or a
    /// name with ":" or blanks) refuses the whole request.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    /// Sent as multipart/form-data instead of `body` (POST).
    std::optional<HttpForm> form;
    /// The whole exchange, connection included; zero for no limit.
    std::chrono::milliseconds timeout{60000};
    /// Setting up the connection; zero: the same as `timeout`.
    std::chrono::milliseconds connectTimeout{0};
    /// Less than a byte a second for this long ends the transfer; zero for no such check.
    std::chrono::seconds stallTimeout{0};
    std::string caBundle;  ///< PEM file; empty for the system store. Verification is always on.
    /// The most a response body may hold, after decoding; a longer one ends the transfer.
    std::size_t maximumResponseBytes = std::size_t{64} * 1024 * 1024;
    /// Never sent twice by the transport itself: libcurl sends a request again on a new
    /// connection when a reused one died before any answer, which may double a request the
    /// server had already acted on. Such a request goes on a connection of its own instead, and
    /// its caller decides what a lost answer means.
    bool sendOnce = false;
    /// Running totals of the request body sent, called when the whole percentage changes, on
    /// the main thread from inside the transfer engine: hand the values over, run nothing.
    std::function<void(std::uint64_t sent, std::uint64_t total)> uploadProgress;
};

/// What came back: a status and a body, or a failure.
struct HttpResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> error;  ///< set when no complete response arrived
    bool refused = false;              ///< nothing was sent: the request itself was unfit (see error)
    /// Without an answer: whether any of the request went out (so the server may have acted on
    /// it). False when no connection was made or nothing was written.
    bool requestLeft = false;
};

}  // namespace palora
