#pragma once

#include <PaloraCore/Image.hpp>

#include <cstddef>
#include <optional>

namespace palora {

/// JPEG decoding with libturbojpeg: greyscale images stay grey, everything else becomes RGB.
class JpegDecoder {
public:
    /// None when the bytes are not a JPEG image, or one of more than `maxPixels` pixels.
    static std::optional<Image> decode(const unsigned char* data, std::size_t size, double scale,
                                       std::size_t maxPixels = 100'000'000);
};

}  // namespace palora
