/*
 * Builds a multipart upload request for the media host from a file and a JSON dictionary of
 * options. Before anything is sent, upload() checks the options' resource type and field names.
 * Every option becomes a form field, and the request goes to the upload client. Each answer passes
 * through interpret(), which turns it into a result object or an error text before the completion
 * sees it.
 */
#include "platform/media/MediaUploader.hpp"

#include "foundation/JsonReader.hpp"
#include "platform/http/PercentEncoding.hpp"

#include <algorithm>

namespace palora {

namespace {

// Accepts 1 to 32 lower-case ASCII letters, such as "image"; "Image" or "raw-file" fail. The text
// goes into the URL path unescaped.
bool isResourceType(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A field name goes into the part's Content-Disposition header.
bool isFieldName(const std::string& name) {
    // The explicit length of 4 keeps the NUL in the set of refused characters; a plain literal
    // would end at it.
    return !name.empty() && name.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

}  // namespace

MediaUploader::MediaUploader(MediaUploaderConfiguration configuration, UploadClient& client)
    : configuration_(std::move(configuration)), client_(client) {}

void MediaUploader::upload(std::shared_ptr<const Bytes> data, const Json& options, Progress progress,
                           Completion completion) {
    HttpRequest upload;
    upload.method = "POST";
    upload.caBundle = configuration_.caBundle;
    upload.maximumResponseBytes = configuration_.maximumResponseBytes;
    // No overall limit, since a large file on a slow link may take long; a stalled one ends.
    upload.timeout = std::chrono::milliseconds::zero();
    upload.connectTimeout = std::chrono::seconds(60);
    upload.stallTimeout = std::chrono::seconds(60);
    upload.form.emplace();
    upload.form->file = std::move(data);
    upload.uploadProgress = std::move(progress);
    // Every outcome, refusals included, reaches the caller through interpret().
    auto done = [completion = std::move(completion)](HttpResponse response) {
        auto [result, error] = interpret(response);
        if (completion) completion(std::move(result), std::move(error));
    };

    std::optional<std::string> refusal;
    if (!options.is_object())
        refusal = "The upload options are not an object";
    else if (!isResourceType(options.value("resource_type", Json())))
        refusal = "The upload options have no usable resource_type";
    if (!refusal) {
        // "resource_type" itself is also sent as a field.
        for (const auto& [name, value] : options.items()) {
            if (!isFieldName(name)) {
                refusal = "An upload option's name cannot be sent";
                break;
            }
            if (value.is_null()) continue;
            // Strings go as they are and other values as compact JSON. For example, ["a"] becomes
            // ["a"], and invalid UTF-8 is replaced rather than throwing.
            upload.form->fields.emplace_back(name, value.is_string()
                                                       ? value.get<std::string>()
                                                       : value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    if (refusal) {
        // A refusal is posted to the queue, so the completion never runs inside upload().
        client_.queue().post([done = std::move(done), text = *refusal] { done(HttpResponse{0, {}, text}); });
        return;
    }
    // The cloud name is percent-encoded; the resource type needs no escaping, having passed
    // isResourceType.
    upload.url = configuration_.uploadBaseURL + "/v1_1/" + PercentEncoding::encode(configuration_.cloudName) + "/" +
                 options.at("resource_type").get<std::string>() + "/upload";
    client_.start(std::move(upload), std::move(done));
}

std::pair<std::optional<Json>, std::optional<std::string>> MediaUploader::interpret(const HttpResponse& response) {
    if (response.error) return {std::nullopt, *response.error};
    // A body that does not parse counts as null, so it can neither succeed nor supply a message.
    Json body = JsonReader::read(response.body).value_or(Json());
    // A 2xx with a non-object body, such as "[]", falls through to the status text.
    if (response.status >= 200 && response.status < 300 && body.is_object()) return {std::move(body), std::nullopt};
    if (body.is_object()) {
        auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            auto message = error->find("message");
            // Only a string at error.message is used as the host's error text.
            if (message != error->end() && message->is_string()) return {std::nullopt, message->get<std::string>()};
        }
    }
    return {std::nullopt, "The media host answered with HTTP status " + std::to_string(response.status)};
}

}  // namespace palora
