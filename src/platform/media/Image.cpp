/*
 * Builds images from raw pixels or from JPEG bytes and reports their size in points. Raw pixels
 * are checked against the dimensions and format before being kept. File and byte input both go
 * through the JPEG decoder, which ends in fromPixels.
 */
#include <PaloraCore/Image.hpp>

#include "platform/media/JpegDecoder.hpp"

#include <cmath>
#include <fstream>
#include <iterator>

namespace palora {

namespace {

// Channel count per format. For example, rgb has 3 bytes per pixel.
std::size_t bytesPerPixel(Image::PixelFormat format) {
    switch (format) {
        case Image::PixelFormat::gray: return 1;
        case Image::PixelFormat::rgb: return 3;
        case Image::PixelFormat::rgba: return 4;
    }
    return 0;
}

}  // namespace

std::optional<Image> Image::fromPixels(int pixelWidth, int pixelHeight, PixelFormat format, Bytes pixels,
                                       double scale) {
    // Scale must be finite and positive because size() divides by it.
    if (pixelWidth <= 0 || pixelHeight <= 0 || !std::isfinite(scale) || scale <= 0) return std::nullopt;
    const auto expected =
        static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight) * bytesPerPixel(format);
    // The buffer must match the dimensions exactly. For example, a 2x3 rgb image needs 2*3*3 = 18
    // bytes.
    if (pixels.size() != expected) return std::nullopt;
    Image image;
    image.pixelWidth_ = pixelWidth;
    image.pixelHeight_ = pixelHeight;
    image.format_ = format;
    image.scale_ = scale;
    image.pixels_ = std::move(pixels);
    return image;
}

std::optional<Image> Image::fromFile(const std::filesystem::path& path, double scale) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads the whole file into memory. bad() then separates a read error from the normal end of
    // file.
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Only JPEG content is decoded, whatever the file's name.
    return fromJPEG(data, scale);
}

std::optional<Image> Image::fromJPEG(const Bytes& data, double scale) {
    return JpegDecoder::decode(data.data(), data.size(), scale);
}

Image::Size Image::size() const {
    if (empty()) return {};
    // Points are pixels divided by scale. For example, 200x100 pixels at scale 2 give 100x50.
    return {pixelWidth_ / scale_, pixelHeight_ / scale_};
}

}  // namespace palora
