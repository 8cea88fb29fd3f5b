/*
 * Checks media before handing it to KSImageManager for upload: images by width, then encoded as
 * JPEG, and videos by byte count. Each refusal reports invalidParams through the completion.
 */
#include <PaloraCore/KSImageManager.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include "platform/media/JpegEncoder.hpp"

namespace palora {

namespace {

constexpr double kMaxImageWidth = 500.0;
constexpr std::size_t kMaxVideoBytes = 0xAFFFFF;  // 11,534,335: just under 11 MiB

void refuse(const UploadCompletion& completion, const char* message) {
    if (completion) completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams, message));
}

}  // namespace

void KSSDKCore::uploadImage(const Image& image, UploadCompletion completion, UploadProgress progress) {
    // Only the width is limited: 500 passes and 501 is refused, whatever the height.
    if (image.size().width > kMaxImageWidth) {
        refuse(completion, "Image size is too big. Please compress the image before upload.");
        return;
    }
    auto jpeg = JpegEncoder::encode(image, 1.0);
    // A missing or empty encoding is refused before any network call is made.
    if (!jpeg || jpeg->empty()) {
        refuse(completion, "Failed to extract image data.");
        return;
    }
    KSImageManager::sharedInstance().upload(std::move(*jpeg), "image", std::move(completion), std::move(progress));
}

void KSSDKCore::uploadVideo(Bytes video, UploadCompletion completion, UploadProgress progress) {
    // Compared in bytes, so a video of exactly kMaxVideoBytes still goes through.
    if (video.size() > kMaxVideoBytes) {
        refuse(completion, "Video size is too big.");
        return;
    }
    KSImageManager::sharedInstance().upload(std::move(video), "video", std::move(completion), std::move(progress));
}

}  // namespace palora
