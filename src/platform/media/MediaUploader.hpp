#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/Json.hpp>

#include "platform/http/HttpExchange.hpp"
#include "platform/media/UploadClient.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace palora {

/// Where and how an uploader sends: the media host's upload base, the cloud and the trusted
/// certificate authorities.
struct MediaUploaderConfiguration {
    std::string uploadBaseURL;
    std::string cloudName;
    std::string caBundle;
    std::size_t maximumResponseBytes = 4 * 1024 * 1024;
};

/// The media host's signed upload: a multipart POST of the upload options and the file to
/// <upload base>/v1_1/<cloud name>/<resource type>/upload, where the resource type is the
/// options' "resource_type". Each option becomes a form field of its name (texts as they are,
/// other values as JSON text, null left out), then the file part "file".
class MediaUploader {
public:
    /// Running totals of the request body, at most once per whole percent.
    using Progress = std::function<void(std::uint64_t written, std::uint64_t expected)>;
    /// The result object of a successful upload, or an error text.
    using Completion = std::function<void(std::optional<Json> result, std::optional<std::string> error)>;

    explicit MediaUploader(MediaUploaderConfiguration configuration, UploadClient& client = UploadClient::shared());

    /// Sends `data` (read in place, held until the transfer ends) with `options`. Progress and
    /// completion arrive on the upload client's main queue; the completion exactly once,
    /// never inline. Options that cannot be sent (a "resource_type" that is not a lower-case
    /// word, an empty name or one holding a quote, CR, LF or NUL) complete with an error and
    /// send nothing.
    void upload(std::shared_ptr<const Bytes> data, const Json& options, Progress progress, Completion completion);

    /// The result a response stands for: a JSON object from a 2xx answer, else an error text.
    static std::pair<std::optional<Json>, std::optional<std::string>> interpret(const HttpResponse& response);

private:
    MediaUploaderConfiguration configuration_;
    UploadClient& client_;
};

}  // namespace palora
