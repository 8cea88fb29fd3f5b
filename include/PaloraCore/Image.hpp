#pragma once

#include <PaloraCore/Bytes.hpp>

#include <filesystem>
#include <optional>

namespace palora {

/// A bitmap with a scale: its size in points is its size in pixels divided by the scale
/// (a 1000-pixel-wide image of scale 2 is 500 points wide). A value; copy or move it freely.
/// Every operation is synchronous and may run on any thread (decoding a file reads it there).
class Image {
public:
    enum class PixelFormat {
        gray,  ///< one byte per pixel
        rgb,   ///< three bytes per pixel: red, green, blue
        rgba,  ///< four bytes per pixel: red, green, blue, alpha (alpha is dropped when encoded)
    };

    struct Size {
        double width = 0;
        double height = 0;
    };

    /// An empty image: no pixels, size zero; it cannot be encoded.
    Image() = default;

    /// An image of `pixelWidth` x `pixelHeight` pixels, rows top to bottom without padding.
    /// None when the pixel count does not match the format, a dimension is not positive or
    /// the scale is not a positive finite number.
    static std::optional<Image> fromPixels(int pixelWidth, int pixelHeight, PixelFormat format, Bytes pixels,
                                           double scale = 1.0);
    /// A JPEG file decoded; none when the file cannot be read or is not a JPEG image.
    static std::optional<Image> fromFile(const std::filesystem::path& path, double scale = 1.0);
    /// JPEG bytes decoded; none when they are not a JPEG image.
    static std::optional<Image> fromJPEG(const Bytes& data, double scale = 1.0);

    /// The size in points.
    Size size() const;
    double scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    PixelFormat format() const { return format_; }
    const Bytes& pixels() const { return pixels_; }
    bool empty() const { return pixels_.empty(); }

private:
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    PixelFormat format_ = PixelFormat::rgb;
    double scale_ = 1.0;
    Bytes pixels_;
};

}  // namespace palora
