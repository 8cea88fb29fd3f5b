/*
 * Decodes JPEG bytes into an Image with libturbojpeg. The header is read first so the dimensions
 * can be checked against `maxPixels` before any pixel memory is allocated. The pixels are then
 * decompressed into a buffer sized for one or three channels and handed to Image::fromPixels.
 */
#include "platform/media/JpegDecoder.hpp"

#include <turbojpeg.h>

#include <memory>

namespace palora {

namespace {

// Lets a unique_ptr destroy the turbojpeg handle on every early return.
struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<Image> JpegDecoder::decode(const unsigned char* data, std::size_t size, double scale,
                                         std::size_t maxPixels) {
    // The library takes the length as unsigned long, so a larger size is refused rather than
    // truncated.
    if (data == nullptr || size == 0 || size > static_cast<unsigned long>(-1)) return std::nullopt;
    std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0)
        return std::nullopt;
    // The pixel count is checked before allocation. For example, 12000x9000 = 108,000,000 exceeds
    // the default 100,000,000 and is refused.
    if (width <= 0 || height <= 0 || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > maxPixels)
        return std::nullopt;
    const bool gray = colorspace == TJCS_GRAY;
    const auto format = gray ? Image::PixelFormat::gray : Image::PixelFormat::rgb;
    const std::size_t channels = gray ? 1 : 3;
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels);
    // A pitch of 0 means rows are packed at width times channels, which is how `pixels` was sized.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(size), pixels.data(), width, 0, height,
                      gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
        return std::nullopt;
    return Image::fromPixels(width, height, format, std::move(pixels), scale);
}

}  // namespace palora
