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

/// What a multipart upload got back: a status and a body, or a transport failure.
struct MultipartUploadResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> error;  ///< set when no complete response arrived
};

/// One multipart/form-data POST: text fields, then one file part read in place from `file`
/// (kept alive until the transfer ends, never copied).
struct MultipartUpload {
    std::string url;  ///< https only
    std::vector<std::pair<std::string, std::string>> fields;
    std::shared_ptr<const Bytes> file;
    std::string fileName = "file";
    std::string caBundle;  ///< PEM file; empty for the system store. Verification is always on.
    /// The transfer gives up when less than a byte a second moved for this long.
    std::chrono::seconds stallTimeout{60};
    /// A longer response body ends the transfer with an error.
    std::size_t maximumResponseBytes = 4 * 1024 * 1024;

    /// Running totals of the request body sent, called when the whole percentage changes.
    std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
    /// Exactly once.
    std::function<void(MultipartUploadResponse)> completion;
};

}  // namespace palora
