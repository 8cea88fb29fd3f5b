/*
 * Integration tests upload images and videos through the shared SDK core to a development service
 * that serves both the API and the media host, then fetch the results back from their delivery
 * URLs. SetUp points both media base URLs at that service and logs in, so the requests carry a
 * token. Each upload first fetches a signature, then posts the bytes to the media host, and calls
 * its completion once with a public ID or an error, reporting progress along the way. Scripted
 * answers on the signature and upload paths produce the failure, delay and logout cases, and
 * UploadResult records every callback for the assertions.
 */
#include <PaloraCore/Image.hpp>
#include <PaloraCore/KSImageManager.hpp>
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/media/JpegEncoder.hpp"
#include "support/DevService.hpp"
#include "support/RestResult.hpp"

#include <ctime>

using namespace palora;
using namespace palora::test;

namespace {

// What an upload's completion and progress received, and on which thread.
struct UploadResult {
    // Counts completions so that tests can require exactly one.
    int calls = 0;
    // Overwritten on each completion, so it reflects the last call.
    bool onMainThread = false;
    std::optional<std::string> publicID;
    OptionalError error;
    std::vector<int> progress;

    UploadCompletion completion() {
        // The lambda captures this, so the UploadResult must outlive the upload; every test waits
        // for the result before it leaves scope.
        return [this](std::optional<std::string> id, OptionalError e) {
            ++calls;
            onMainThread = MainQueue::shared().isMainThread();
            publicID = std::move(id);
            error = std::move(e);
        };
    }
    UploadProgress progressCallback() {
        return [this](int percent) {
            // Progress must arrive on the main thread, and this is checked on every report, not
            // just once.
            EXPECT_TRUE(MainQueue::shared().isMainThread());
            progress.push_back(percent);
        };
    }
    bool done() const { return calls > 0; }
};

// Builds an RGB image, three bytes per pixel in row order, whose third channel switches every 50
// columns. The scale sets pixels per point, so stripes(5001, 1, 10.0) is 500.1 points wide. The
// result of fromPixels is dereferenced, so the sizes passed must be ones it accepts.
Image stripes(int pixelWidth, int pixelHeight, double scale = 1.0) {
    Bytes pixels;
    for (int y = 0; y < pixelHeight; ++y)
        for (int x = 0; x < pixelWidth; ++x) {
            pixels.push_back(static_cast<std::uint8_t>(x % 256));
            pixels.push_back(static_cast<std::uint8_t>(y * 8 % 256));
            pixels.push_back(static_cast<std::uint8_t>((x / 50) % 2 ? 220 : 30));
        }
    return *Image::fromPixels(pixelWidth, pixelHeight, Image::PixelFormat::rgb, std::move(pixels), scale);
}

// A deterministic pseudo-random sequence from a fixed seed, taking bits 16 to 23 of each state, so
// every call with the same size yields the same bytes.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

struct MediaUpload : ServiceTest {
    void SetUp() override {
        ServiceTest::SetUp();
        auto& config = KSSDKCore::sharedInstance().configuration;
        config.mediaUploadBaseURL = service().mediaURL();
        config.mediaDeliveryBaseURL = service().mediaURL();
        RestResult login;
        // Logs in with a raw request and stores the returned token in the session manager, so the
        // signature requests that follow are authorised as "uploader".
        KSRequest::startRequest("POST", "/login", false, Json{{"id", "uploader"}}, std::nullopt, login.completion());
        ASSERT_TRUE(waitFor([&] { return login.done(); }));
        ASSERT_FALSE(login.error);
        KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(login.value->at("token").get<std::string>());
    }
    // Only one test turns the sandbox on, and the core is shared, so the flag is reset after every
    // test.
    void TearDown() override { KSSDKCore::sharedInstance().useSandbox = false; }

    void wait(const UploadResult& result) {
        // Sixty seconds, because the multi-megabyte video uploads take far longer than the default
        // wait.
        EXPECT_TRUE(waitFor([&] { return result.done(); }, std::chrono::seconds(60)));
    }

    // A valid signature from the service, to hand back altered through a scripted answer.
    Json freshSignature() {
        RestResult result;
        KSImageManager::sharedInstance().fetchSignature(result.completion());
        EXPECT_TRUE(waitFor([&] { return result.done(); }));
        EXPECT_FALSE(result.error);
        return result.value.value_or(Json());
    }

    Json uploadsReceived() { return service().get("/media?app=" + appKey); }
    std::size_t signatureRequests() { return service().requests(appKey, "/api/v3/images/signature").size(); }

    // Progress must rise strictly and end at 100, so there are at most 101 reports, one per
    // percent from 0 to 100.
    static void expectRisingTo100(const std::vector<int>& progress) {
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 100);
        EXPECT_LE(progress.size(), 101u);
        for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << "at " << i;
        EXPECT_GE(progress.front(), 0);
    }
};

}  // namespace

TEST_F(MediaUpload, ImageGoesUpAndComesBackFromItsDeliveryURLs) {
    auto& core = KSSDKCore::sharedInstance();
    // 500 pixels at scale 1.0 gives exactly 500 points, the largest width accepted; the next test
    // shows 500.1 is refused.
    const Image image = stripes(500, 40);  // exactly 500 points wide: accepted
    UploadResult result;
    core.uploadImage(image, result.completion(), result.progressCallback());
    // The completion does not run before uploadImage returns; a successful upload is asynchronous.
    EXPECT_FALSE(result.done());
    wait(result);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    ASSERT_TRUE(result.publicID);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.onMainThread);
    expectRisingTo100(result.progress);

    // The uploaded bytes are the image encoded at quality 1.0, and both the full and the thumbnail
    // URLs return exactly those bytes from this service.
    const auto expected = JpegEncoder::encode(image, 1.0);
    for (const auto& url : {core.fullImage(*result.publicID), core.thumbnailImage(*result.publicID)}) {
        auto [status, body] = service().fetch(url);
        ASSERT_EQ(status, 200) << url;
        EXPECT_TRUE(Bytes(body.begin(), body.end()) == *expected) << url;
        auto decoded = Image::fromJPEG(Bytes(body.begin(), body.end()));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixelWidth(), 500);
        EXPECT_EQ(decoded->pixelHeight(), 40);
    }
    auto uploads = uploadsReceived();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["cloudName"], "kestrune-palora");
    EXPECT_EQ(uploads[0]["resourceType"], "image");
    EXPECT_EQ(uploads[0]["bytes"], expected->size());
}

TEST_F(MediaUpload, VideoAtTheLimitGoesUpAndComesBackByteForByte) {
    auto& core = KSSDKCore::sharedInstance();
    // One byte under 11 MiB (11 × 1,048,576 = 11,534,336), the largest video accepted.
    const Bytes video = pattern(11'534'335);
    UploadResult result;
    core.uploadVideo(video, result.completion(), result.progressCallback());
    wait(result);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    ASSERT_TRUE(result.publicID);
    expectRisingTo100(result.progress);
    // A file this large must give more than ten progress steps, not just a final 100.
    EXPECT_GT(result.progress.size(), 10u);

    auto [status, body] = service().fetch(core.videoStreamingURL(*result.publicID));
    ASSERT_EQ(status, 200);
    ASSERT_EQ(body.size(), video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), reinterpret_cast<const std::uint8_t*>(body.data())));
    EXPECT_EQ(uploadsReceived()[0]["bytes"], video.size());
    EXPECT_EQ(service().fetch(core.videoThumbnailURL(*result.publicID)).first, 200);
    // The public ID names a video, so the image URL built from it finds nothing.
    EXPECT_EQ(service().fetch(core.fullImage(*result.publicID)).first, 404);
}

TEST_F(MediaUpload, LimitsAndUnencodableImagesRefuseAtOnceWithoutARequest) {
    auto& core = KSSDKCore::sharedInstance();
    struct Row {
        std::string name;
        std::function<void(UploadCompletion)> call;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"500.1 points wide", [&](UploadCompletion c) { core.uploadImage(stripes(5001, 1, 10.0), std::move(c)); },
         "Image size is too big. Please compress the image before upload."},
        {"500.5 points wide", [&](UploadCompletion c) { core.uploadImage(stripes(1001, 1, 2.0), std::move(c)); },
         "Image size is too big. Please compress the image before upload."},
        {"empty image", [&](UploadCompletion c) { core.uploadImage(Image(), std::move(c)); },
         "Failed to extract image data."},
        {"11 MiB video", [&](UploadCompletion c) { core.uploadVideo(Bytes(11'534'336), std::move(c)); },
         "Video size is too big."},
    };
    for (const auto& row : rows) {
        UploadResult result;
        row.call(result.completion());
        // Refusals call the completion synchronously, before the upload call returns.
        ASSERT_EQ(result.calls, 1) << row.name;  // before returning
        EXPECT_FALSE(result.publicID);
        ASSERT_TRUE(result.error) << row.name;
        EXPECT_EQ(result.error->code(), 90001) << row.name;
        EXPECT_EQ(result.error->localizedDescription(), row.message) << row.name;
    }
    // An upload that goes through, after them: any of theirs would have reached the service first.
    UploadResult later;
    core.uploadVideo(Bytes(1024, 7), later.completion());
    wait(later);
    ASSERT_FALSE(later.error) << later.error->localizedDescription();
    // The single signature request belongs to the later upload, which shows that no refused row
    // asked for one.
    EXPECT_EQ(signatureRequests(), 1u);
    const auto uploads = uploadsReceived();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["bytes"], 1024);
}

TEST_F(MediaUpload, SignatureFailures) {
    struct Row {
        std::string name;
        Json answer;
        long long code;
        std::string description;
    };
    const std::vector<Row> rows = {
        {"array", {{"status", 200}, {"json", {1, 2}}}, 90500, "Failed to create image signature"},
        {"text", {{"status", 200}, {"json", "signed"}}, 90500, "Failed to create image signature"},
        {"service error",
         {{"status", 403}, {"json", {{"error", {{"code", 10403}, {"reason", "Not for you"}}}}}},
         10403,
         "Not for you"},
        {"not JSON", {{"status", 502}, {"body", "<html>"}}, 90500, "*"},
    };
    for (const auto& row : rows) {
        service().script(appKey, "/api/v3/images/signature", Json::array({row.answer}));
        UploadResult result;
        // Uploading through the image manager directly skips the core's size checks, so three
        // bytes are enough to reach the signature step.
        KSImageManager::sharedInstance().upload(Bytes{1, 2, 3}, "image", result.completion());
        wait(result);
        ASSERT_TRUE(result.error) << row.name;
        EXPECT_FALSE(result.publicID);
        EXPECT_EQ(result.error->code(), row.code) << row.name;
        if (row.description != "*") {
            EXPECT_EQ(result.error->localizedDescription(), row.description) << row.name;
        }
    }
    // When the signature step fails, nothing is sent to the media host.
    EXPECT_TRUE(uploadsReceived().empty());
}

TEST_F(MediaUpload, TheLibrarysResourceTypeWinsAndTheSandboxCloudIsUsed) {
    auto& core = KSSDKCore::sharedInstance();
    // Sandbox mode selects the staging cloud name used in the upload path and in the delivery
    // URLs.
    core.useSandbox = true;
    auto signature = freshSignature();
    // The resource_type in the signature is overwritten, and the upload still uses the type the
    // core asked for, in both the path and the params.
    signature["resource_type"] = "video";
    service().script(appKey, "/api/v3/images/signature", Json::array({{{"status", 200}, {"json", signature}}}));
    UploadResult result;
    core.uploadImage(stripes(20, 10), result.completion());
    wait(result);
    ASSERT_FALSE(result.error) << result.error->localizedDescription();
    auto uploads = uploadsReceived();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["cloudName"], "kestrune-palora-staging");
    EXPECT_EQ(uploads[0]["resourceType"], "image");
    EXPECT_EQ(uploads[0]["params"]["resource_type"], "image");
    // The signature value is passed on to the media host unchanged.
    EXPECT_EQ(uploads[0]["params"]["signature"], signature["signature"]);
    EXPECT_NE(core.fullImage(*result.publicID).find("/kestrune-palora-staging/image/upload/"), std::string::npos);
    EXPECT_EQ(service().fetch(core.fullImage(*result.publicID)).first, 200);
}

TEST_F(MediaUpload, RefusedOrUnusableUploadsFail) {
    const std::string uploadPath = "/media/v1_1/kestrune-palora/image/upload";
    const auto now = std::time(nullptr);
    auto good = freshSignature();
    struct Row {
        std::string name;
        std::optional<Json> signature;   // scripted signature answer
        std::optional<Json> hostAnswer;  // scripted media host answer
    };
    Json wrong = good;
    // Sixty-four zero characters, the right length but not a matching signature.
    wrong["signature"] = std::string(64, '0');
    Json stale = good;
    // A timestamp two hours in the past, which the media host treats as stale.
    stale["timestamp"] = std::to_string(now - 7200);
    Json unknownKey = good;
    unknownKey["api_key"] = "someone-else";
    // A member name becomes a part's header: one that could break out of it is never sent.
    Json headerBreaking = good;
    // The signature's member names become multipart part headers, so a name carrying a quote and
    // CRLF must make the upload fail before anything is sent.
    headerBreaking["x\"\r\nContent-Type: text/html"] = "1";
    const std::vector<Row> rows = {
        {"wrong signature", wrong, std::nullopt},
        {"stale signature", stale, std::nullopt},
        {"unknown key", unknownKey, std::nullopt},
        {"option name with a quote and a line break", headerBreaking, std::nullopt},
        {"public_id a number", std::nullopt, Json{{"status", 200}, {"json", {{"public_id", 7}}}}},
        {"no public_id", std::nullopt, Json{{"status", 200}, {"json", Json::object()}}},
        {"not JSON", std::nullopt, Json{{"status", 200}, {"body", "ok"}}},
        {"dropped", std::nullopt, Json{{"drop", true}}},
    };
    for (const auto& row : rows) {
        // A row sets either a signature answer or a media host answer, and the other path answers
        // normally.
        if (row.signature)
            service().script(appKey, "/api/v3/images/signature",
                             Json::array({{{"status", 200}, {"json", *row.signature}}}));
        if (row.hostAnswer) service().script(appKey, uploadPath, Json::array({*row.hostAnswer}));
        UploadResult result;
        KSImageManager::sharedInstance().upload(pattern(1000), "image", result.completion(), result.progressCallback());
        wait(result);
        EXPECT_EQ(result.calls, 1) << row.name;
        EXPECT_FALSE(result.publicID) << row.name;
        ASSERT_TRUE(result.error) << row.name;
        // Every refusal or unusable answer from the media host collapses to code 90500 with the
        // same description.
        EXPECT_EQ(result.error->code(), 90500) << row.name;
        EXPECT_EQ(result.error->localizedDescription(), "Failed to upload") << row.name;
    }
    // A result larger than the response limit ends the upload as it arrives.
    KSSDKCore::sharedInstance().configuration.maximumResponseBytes = 1024;
    service().script(appKey, uploadPath, Json::array({{{"status", 200}, {"streamBytes", 64 * 1024}}}));
    UploadResult oversized;
    KSImageManager::sharedInstance().upload(pattern(1000), "image", oversized.completion());
    wait(oversized);
    ASSERT_TRUE(oversized.error);
    EXPECT_EQ(oversized.error->localizedDescription(), "Failed to upload");

    // Every row but the refused option name reached the media host.
    EXPECT_EQ(uploadsReceived().size(), rows.size() - 1);  // the unknown key is kept under no application
}

// Uploads have connections of their own: a request started while a large upload waits for its
// answer is answered first.
TEST_F(MediaUpload, ALongUploadHoldsNoRequestBack) {
    auto& core = KSSDKCore::sharedInstance();
    // The video upload's answer is held for four seconds, which leaves time to start an ordinary
    // request while the upload waits for it.
    service().script(appKey, "/media/v1_1/kestrune-palora/video/upload", Json::array({{{"delayMs", 4000}}}));
    UploadResult upload;
    core.uploadVideo(pattern(8'000'000), upload.completion(), upload.progressCallback());
    // The request starts once the upload is on its way.
    ASSERT_TRUE(waitFor([&] { return !upload.progress.empty() || upload.done(); }));
    ASSERT_FALSE(upload.done());
    RestResult request;
    KSRequest::startRequest("GET", "/users/uploader", false, std::nullopt, std::nullopt, request.completion());
    // Waits for whichever finishes first; the request must finish while the upload is still being
    // held.
    ASSERT_TRUE(waitFor([&] { return request.done() || upload.done(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(request.done());
    EXPECT_FALSE(upload.done()) << "the request waited for the upload";
    wait(upload);
    EXPECT_FALSE(upload.error);
    EXPECT_TRUE(upload.publicID);
}

// An upload belongs to the session that asked for it: a signature that arrives after its user
// logged out sends nothing to the media host.
TEST_F(MediaUpload, ASignatureArrivingAfterLogoutSendsNothing) {
    // The signature answer is held for 500 ms, so the logout lands between the signature request
    // and its answer.
    service().script(appKey, "/api/v3/images/signature", Json::array({{{"delayMs", 500}}}));
    UploadResult result;
    KSImageManager::sharedInstance().upload(Bytes{1, 2, 3}, "image", result.completion());
    ASSERT_TRUE(waitFor([&] { return signatureRequests() == 1; }));
    int logouts = 0;
    KSSDKCore::sharedInstance().logout([&](OptionalError) { ++logouts; });
    // The logout completion runs synchronously.
    ASSERT_EQ(logouts, 1);
    wait(result);
    EXPECT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    // The upload ends with the not-logged-in error rather than sending the late signature on.
    EXPECT_EQ(result.error->code(), rawValue(PLError::userNotLoggedIn));
    EXPECT_TRUE(result.onMainThread);
    // Runs the main queue past the signature's delay, so a late send or a second completion would
    // show up in the checks below.
    MainQueue::shared().runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(uploadsReceived().empty());
    EXPECT_EQ(result.calls, 1);
}
