/*
 * Compresses an Image into JPEG bytes with libturbojpeg. The output vector is sized to the
 * library's worst-case bound, the encoder fills it in place, and it is then trimmed to the written
 * length. Grey images use grey subsampling, while everything else uses 4:4:4.
 */
#include "platform/media/JpegEncoder.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace palora {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Maps the image's layout to turbojpeg's; rgba pixels are read with their alpha channel ignored.
int pixelFormatOf(Image::PixelFormat format) {
    switch (format) {
        case Image::PixelFormat::gray: return TJPF_GRAY;
        case Image::PixelFormat::rgb: return TJPF_RGB;
        case Image::PixelFormat::rgba: return TJPF_RGBA;
    }
    return TJPF_RGB;
}

}  // namespace

std::optional<Bytes> JpegEncoder::encode(const Image& image, double quality) {
    if (image.empty() || !std::isfinite(quality)) return std::nullopt;
    std::unique_ptr<void, HandleCloser> handle(tjInitCompress());
    if (!handle) return std::nullopt;
    const int subsampling = image.format() == Image::PixelFormat::gray ? TJSAMP_GRAY : TJSAMP_444;
    const unsigned long bound = tjBufSize(image.pixelWidth(), image.pixelHeight(), subsampling);
    // An unsigned long of -1 is tjBufSize's failure value, for example for dimensions it cannot
    // bound.
    if (bound == static_cast<unsigned long>(-1)) return std::nullopt;
    // The encoder writes straight into the result: no second buffer to copy from.
    Bytes out(bound);
    unsigned char* buffer = out.data();
    unsigned long size = bound;
    // Maps 0.0-1.0 onto turbojpeg's 1-100. For example, 0.0 gives 1, 0.5 gives lround(49.5)+1 =
    // 51, and 1.0 gives 100.
    const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 99.0)) + 1;
    // TJFLAG_NOREALLOC makes the encoder fail rather than replace `buffer`, so the data always
    // lands in `out`.
    if (tjCompress2(handle.get(), image.pixels().data(), image.pixelWidth(), 0, image.pixelHeight(),
                    pixelFormatOf(image.format()), &buffer, &size, subsampling, q,
                    TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT) != 0)
        return std::nullopt;
    // `size` now holds the compressed length, which is at most `bound`.
    out.resize(size);
    return out;
}

}  // namespace palora
