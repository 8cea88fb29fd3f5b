/*
 * Uploads a file through the library: a file that Image::fromFile decodes goes up as an image, and
 * any other file with a video extension is read whole into memory and sent as a video. Both
 * uploads share one progress callback, which draws a bar through the console, and a completion
 * factory that turns the returned public ID into delivery and thumbnail URLs. Each failure found
 * before the upload starts prints a reason and calls `done` with no result before start returns.
 */
#include "chat/MediaUpload.hpp"

#include "chat/ChatConsole.hpp"

#include <PaloraCore/Image.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

namespace palora::examples {
namespace {

// Larger files are not read: the library refuses videos of 11 MiB and more anyway.
constexpr std::uintmax_t kLargestVideoRead = std::uintmax_t{64} * 1024 * 1024;

// Matches the extension case-insensitively, so "CLIP.MOV" counts as a video; a path with no
// extension gives an empty string and never matches.
bool isVideoFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp4" || extension == ".m4v" || extension == ".mov";
}

// A completion with neither an error nor a public ID still counts as a failure, and this gives it
// something to print.
std::string describe(const OptionalError& error) {
    if (!error) return "no answer";
    return error->localizedDescription() + " (code " + std::to_string(error->code()) + ")";
}

}  // namespace

void MediaUpload::start(const std::filesystem::path& path, Done done) {
    std::error_code failure;
    // The error_code overload keeps a missing or unreadable path from throwing; such a path just
    // reads as "not a regular file".
    if (!std::filesystem::is_regular_file(path, failure)) {
        console_.error("upload: " + path.string() + " is not a readable file");
        done(std::nullopt);
        return;
    }
    auto& core = KSSDKCore::sharedInstance();
    const std::string fileName = path.filename().string();
    // Reset so that a second upload through the same object prints its quarter lines from the
    // start again.
    shownQuarter_ = -1;
    auto progress = [this](int percent) { showProgress(percent); };
    // The upload's completion: the URLs of what arrived (an image's or a video's), or the error.
    auto finished = [this, done, fileName](std::string kind) {
        return [this, done, fileName, kind](std::optional<std::string> publicID, OptionalError error) {
            if (error || !publicID) {
                console_.error("upload of " + fileName + " failed: " + describe(error));
                done(std::nullopt);
                return;
            }
            auto& library = KSSDKCore::sharedInstance();
            const bool image = kind == "image";
            done(Result{kind, *publicID, image ? library.fullImage(*publicID) : library.videoStreamingURL(*publicID),
                        image ? library.thumbnailImage(*publicID) : library.videoThumbnailURL(*publicID), fileName});
        };
    };

    // Decoding is tried first whatever the extension; only a file the image decoder rejects goes
    // on to the video checks.
    if (auto image = Image::fromFile(path)) {
        console_.line("uploading image " + fileName + " (" + std::to_string(image->pixelWidth()) + "x" +
                      std::to_string(image->pixelHeight()) + ")");
        core.uploadImage(*image, finished("image"), progress);
        return;
    }
    if (!isVideoFile(path)) {
        console_.error("upload: " + fileName + " is neither a JPEG image nor a video (.mp4, .m4v, .mov)");
        done(std::nullopt);
        return;
    }
    const auto size = std::filesystem::file_size(path, failure);
    // A size that cannot be read sets `failure` and is refused just like an oversized file.
    if (failure || size > kLargestVideoRead) {
        console_.error("upload: " + fileName + " cannot be read or is too large");
        done(std::nullopt);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from parsing as a function
    // declaration.
    Bytes video((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit (and failbit), so only a stream that stopped before end of
    // file counts as a read error.
    if (!in.good() && !in.eof()) {
        console_.error("upload: cannot read " + fileName);
        done(std::nullopt);
        return;
    }
    console_.line("uploading video " + fileName + " (" + std::to_string(video.size()) + " bytes)");
    core.uploadVideo(std::move(video), finished("video"), progress);
}

// Off a terminal, only a change of quarter prints: 0–24 is 0, 25–49 is 1, and so on, so at most
// five lines (quarter 4 only at 100). On a terminal every callback redraws. With 50 percent,
// filled is 50 * 30 / 100 = 15 '#' and 15 spaces.
void MediaUpload::showProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!console_.terminal()) {
        if (percent / 25 == shownQuarter_) return;
        shownQuarter_ = percent / 25;
    }
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    console_.status("upload [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " + std::to_string(percent) + "%");
}

}  // namespace palora::examples
