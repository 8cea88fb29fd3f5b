/*
 * Uploads media in two steps: it fetches an upload signature from the SDK server, then sends the
 * bytes with those options to the media host through MediaUploader. The session generation is
 * captured before the signature request and checked when the reply arrives. Progress is reported
 * only when the whole percentage changes. The final completion gets the host's public ID or an
 * error.
 */
#include <PaloraCore/KSImageManager.hpp>
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>

#include "media/MediaCloud.hpp"
#include "platform/http/UploadPercentage.hpp"
#include "platform/media/MediaUploader.hpp"
#include "session/SessionGeneration.hpp"

#include <memory>

namespace palora {

KSImageManager& KSImageManager::sharedInstance() {
    static KSImageManager manager;
    return manager;
}

std::optional<int> KSImageManager::progressPercentage(std::uint64_t written, std::uint64_t expected) {
    // Delegates to uploadPercentage; when that yields no value for these counts, no progress is
    // reported.
    return uploadPercentage(written, expected);
}

void KSImageManager::fetchSignature(RestCompletion completion) {
    KSRequest::startRequest("GET", "/images/signature", false, std::nullopt, std::nullopt, std::move(completion));
}

void KSImageManager::upload(Bytes data, const std::string& resourceType, UploadCompletion completion,
                            UploadProgress progress) {
    // Held once, by reference from here on, until the transfer has read the last byte.
    auto bytes = std::make_shared<const Bytes>(std::move(data));
    // Captured now so that the check in the callback can tell whether a logout happened while the
    // signature was being fetched.
    const auto session = SessionGeneration::current();
    fetchSignature([bytes, resourceType, session, completion = std::move(completion), progress = std::move(progress)](
                       std::optional<Json> value, OptionalError error) mutable {
        // The user who asked logged out meanwhile: nothing goes to the media host for them.
        if (!SessionGeneration::isCurrent(session)) {
            if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::userNotLoggedIn));
            return;
        }
        if (error) {
            if (completion) completion(std::nullopt, std::move(error));
            return;
        }
        if (!value || !value->is_object()) {
            if (completion)
                completion(std::nullopt,
                           Error::errorWithPLError(PLError::serverError, "Failed to create image signature"));
            return;
        }
        Json options = std::move(*value);
        // The signature response becomes the upload options as it stands, with resource_type set
        // to the caller's "image" or "video"; any resource_type sent by the server is overwritten.
        options["resource_type"] = resourceType;

        const auto& core = KSSDKCore::sharedInstance();
        MediaUploader uploader({core.configuration.mediaUploadBaseURL, MediaCloud::name(core),
                                core.configuration.caBundle, core.configuration.maximumResponseBytes});
        // Shared with the progress callback so that the last reported value persists from one call
        // to the next.
        auto lastPercent = std::make_shared<std::optional<int>>();
        uploader.upload(
            bytes, options,
            [progress = std::move(progress), lastPercent](std::uint64_t written, std::uint64_t expected) {
                auto percent = progressPercentage(written, expected);
                // Repeated values are dropped: byte counts that give 41, 41 and 42 report only 41
                // and 42.
                if (!percent || percent == *lastPercent) return;
                *lastPercent = percent;
                if (progress) progress(*percent);
            },
            [completion = std::move(completion)](std::optional<Json> result, std::optional<std::string> failure) {
                // The failure text is only logged; the caller gets the generic "Failed to upload"
                // error instead.
                if (failure) KSUtility::loggingPrint([&] { return "Upload failed: " + *failure; });
                if (result) {
                    auto id = result->find("public_id");
                    // A result without a string public_id counts as a failure, even when the host
                    // reported no failure text.
                    if (id != result->end() && id->is_string()) {
                        if (completion) completion(id->get<std::string>(), std::nullopt);
                        return;
                    }
                }
                if (completion)
                    completion(std::nullopt, Error::errorWithPLError(PLError::serverError, "Failed to upload"));
            });
    });
}

}  // namespace palora
