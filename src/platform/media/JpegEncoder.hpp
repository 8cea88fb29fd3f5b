#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/Image.hpp>

#include <optional>

namespace palora {

/// JPEG encoding with libturbojpeg (4:4:4, accurate DCT; alpha is dropped).
class JpegEncoder {
public:
    /// `quality` from 0.0 to 1.0 (1.0 is the best). None for an empty image or when the
    /// encoder fails.
    static std::optional<Bytes> encode(const Image& image, double quality);
};

}  // namespace palora
