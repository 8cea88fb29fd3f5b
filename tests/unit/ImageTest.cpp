/*
 * Tests Image's pixel-buffer checks, its point size (pixels divided by scale), JPEG encoding and
 * decoding through JpegEncoder and Image::fromJPEG/fromFile, and
 * KSImageManager::progressPercentage. gradient() builds a deterministic test image whose samples
 * vary with position and channel, so a JPEG round trip can be compared sample by sample.
 */
#include <PaloraCore/Image.hpp>
#include <PaloraCore/KSImageManager.hpp>

#include "platform/media/JpegEncoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace palora;

namespace {

Image gradient(int width, int height, Image::PixelFormat format, double scale = 1.0) {
    // Gray has one channel, rgb three and rgba four. The buffer is row-major with interleaved
    // channels, and each sample is (x*4 + y*2 + c*60) mod 256; for example, x=1, y=2, c=1 gives
    // 68.
    const int channels = format == Image::PixelFormat::gray ? 1 : format == Image::PixelFormat::rgb ? 3 : 4;
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels.push_back(static_cast<std::uint8_t>((x * 4 + y * 2 + c * 60) % 256));
    return *Image::fromPixels(width, height, format, std::move(pixels), scale);
}

}  // namespace

TEST(Image, SizeInPointsIsPixelsOverScale) {
    auto image = gradient(1001, 3, Image::PixelFormat::rgb, 2.0);
    // 1001 pixels at scale 2 give 500.5 points, and 3 give 1.5.
    EXPECT_DOUBLE_EQ(image.size().width, 500.5);
    EXPECT_DOUBLE_EQ(image.size().height, 1.5);
    EXPECT_EQ(image.pixelWidth(), 1001);
    EXPECT_DOUBLE_EQ(Image().size().width, 0.0);
    EXPECT_TRUE(Image().empty());
}

TEST(Image, FromPixelsRefusesWhatDoesNotAddUp) {
    // A 2×2 rgb image needs 12 bytes, so 11 is refused.
    EXPECT_FALSE(Image::fromPixels(2, 2, Image::PixelFormat::rgb, Bytes(11)));
    EXPECT_FALSE(Image::fromPixels(0, 2, Image::PixelFormat::gray, Bytes()));
    // A scale of zero or NaN is refused; a 3.0 scale with a matching buffer is accepted.
    EXPECT_FALSE(Image::fromPixels(2, 2, Image::PixelFormat::rgba, Bytes(16), 0.0));
    EXPECT_FALSE(Image::fromPixels(2, 2, Image::PixelFormat::rgba, Bytes(16), std::nan("")));
    EXPECT_TRUE(Image::fromPixels(2, 2, Image::PixelFormat::rgba, Bytes(16), 3.0));
}

TEST(Image, JpegAtFullQualityDecodesToTheSameSizeAndNearlyTheSamePixels) {
    for (auto format : {Image::PixelFormat::gray, Image::PixelFormat::rgb, Image::PixelFormat::rgba}) {
        auto image = gradient(37, 21, format, 2.0);
        auto jpeg = JpegEncoder::encode(image, 1.0);
        ASSERT_TRUE(jpeg);
        ASSERT_GE(jpeg->size(), 4u);
        // Every JPEG begins with the bytes FF D8, its start-of-image marker.
        EXPECT_EQ((*jpeg)[0], 0xFF);
        EXPECT_EQ((*jpeg)[1], 0xD8);
        auto decoded = Image::fromJPEG(*jpeg, 2.0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixelWidth(), 37);
        EXPECT_EQ(decoded->pixelHeight(), 21);
        EXPECT_DOUBLE_EQ(decoded->size().width, 18.5);
        // Quality 1.0: every sample within a few steps of the original.
        const int in = format == Image::PixelFormat::gray ? 1 : format == Image::PixelFormat::rgb ? 3 : 4;
        // Decoding yields gray or three channels, so rgba input is compared on its first three
        // channels only, by the differing strides.
        const int out = decoded->format() == Image::PixelFormat::gray ? 1 : 3;
        ASSERT_EQ(in == 1, out == 1);
        int worst = 0;
        for (int p = 0; p < 37 * 21; ++p)
            for (int c = 0; c < out; ++c)
                worst =
                    std::max(worst, std::abs(int(image.pixels()[p * in + c]) - int(decoded->pixels()[p * out + c])));
        EXPECT_LE(worst, 8);
    }
    EXPECT_FALSE(JpegEncoder::encode(Image(), 1.0));
}

TEST(Image, FromFileReadsJpegAndRefusesAnythingElse) {
    // The process ID in the directory name keeps concurrent test processes apart.
    const auto directory = std::filesystem::temp_directory_path() / ("palora-image-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    auto jpeg = *JpegEncoder::encode(gradient(8, 4, Image::PixelFormat::rgb), 1.0);
    auto write = [&](const std::string& name, const Bytes& data) {
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), data.size());
        return directory / name;
    };
    auto image = Image::fromFile(write("ok.jpg", jpeg), 4.0);
    ASSERT_TRUE(image);
    EXPECT_DOUBLE_EQ(image->size().width, 2.0);
    EXPECT_FALSE(Image::fromFile(directory / "missing.jpg"));
    EXPECT_FALSE(Image::fromFile(write("text.jpg", Bytes{'h', 'i'})));
    // The file holds only the first 20 bytes of a valid JPEG, so truncation must be refused.
    EXPECT_FALSE(Image::fromFile(write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + 20))));
    EXPECT_FALSE(Image::fromJPEG(Bytes()));
    std::filesystem::remove_all(directory);
}

TEST(KSImageManager, ProgressPercentage) {
    struct Row {
        std::uint64_t written, expected;
        std::optional<int> percent;
    };
    // Percentages are rounded down: 1/3 gives 33 and 2/3 gives 66. An expected size of zero gives
    // none. Values near 2^63 still give 50 and 99, although 2^62 × 100 already exceeds 64 bits.
    for (const Row& row : std::vector<Row>{{512, 2048, 25},
                                           {1, 3, 33},
                                           {2, 3, 66},
                                           {0, 10, 0},
                                           {10, 10, 100},
                                           {0, 0, std::nullopt},
                                           {5, 0, std::nullopt},
                                           {1ULL << 62, 1ULL << 63, 50},
                                           {(1ULL << 63) - 1, 1ULL << 63, 99}})
        EXPECT_EQ(KSImageManager::progressPercentage(row.written, row.expected), row.percent)
            << row.written << "/" << row.expected;
}
