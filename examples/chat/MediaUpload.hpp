// Uploads a file through the library, showing its progress: a JPEG file as an image, an MP4,
// M4V or MOV file as a video.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace palora::examples {

class ChatConsole;

class MediaUpload {
public:
    struct Result {
        std::string type;  ///< "image" or "video"
        std::string publicID;
        std::string url;        ///< where the media host delivers it
        std::string thumbnail;  ///< a 200-pixel-wide still
        std::string fileName;
    };
    /// The upload's result, or none when it failed (the reason was printed).
    using Done = std::function<void(std::optional<Result>)>;

    explicit MediaUpload(ChatConsole& console) : console_(console) {}

    /// Starts uploading `path`; `done` runs once, on the main queue (before this returns when
    /// the file cannot be used).
    void start(const std::filesystem::path& path, Done done);

private:
    void showProgress(int percent);

    ChatConsole& console_;
    int shownQuarter_ = -1;  // off a terminal, progress is a line per quarter
};

}  // namespace palora::examples
