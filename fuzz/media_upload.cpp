// An image upload with the user logged in: the service's signature answer becomes the upload's
// options, the media host's answer becomes the public id or an error. The real image manager,
// request handling and uploader; only the network is played by the input, at the transport
// boundary (the HTTPS exchange and the multipart transfer).
//
// Input: <b1><signature body>\n<b2><upload body>. The bytes <b1> and <b2> pick the HTTP status
// (200/201/400/401/404/422/500/503, mod 8). Without the newline the upload gets no answer.
#include "FuzzCheck.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/media/UploadClient.hpp"

#include <PaloraCore/KSImageManager.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using namespace palora;

namespace {

std::optional<std::pair<HttpRequest, HttpClient::Completion>> pendingRequest;
std::optional<std::pair<HttpRequest, UploadClient::Completion>> pendingUpload;

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    std::error_code ec;
    const auto dir = scratchDirectory("media");
    std::filesystem::create_directories(dir, ec);

    // Virtual time that never moves: the failure log's upload cycle stays out of the way.
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto& core = KSSDKCore::sharedInstance();
    core.configuration.dataDirectory = dir;
    core.configuration.baseURLOverride = "https://127.0.0.1:8443/api/";
    core.configuration.mediaUploadBaseURL = "https://127.0.0.1:8443/media";
    core.applicationKey = "fuzz-app";
    core.applicationSecret = "fuzz-secret";

    HttpClient::shared().setExchange([](HttpRequest request, HttpClient::Completion completion) {
        check(!pendingRequest);
        pendingRequest.emplace(std::move(request), std::move(completion));
    });
    UploadClient::shared().setExchange([](HttpRequest upload, UploadClient::Completion completion) {
        check(!pendingUpload);
        pendingUpload.emplace(std::move(upload), std::move(completion));
    });

    auto& session = KSUserSessionManager::sharedInstance();
    session.clearCachedFields();
    session.setPaloraUserAccessToken("fuzz-token");
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, std::string("alice"));
}

bool isFieldName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    setUpOnce();
    static const long statuses[] = {200, 201, 400, 401, 404, 422, 500, 503};
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view signature = input.substr(0, newline);
    std::optional<std::string_view> upload;
    if (newline != std::string_view::npos) upload = input.substr(newline + 1);

    int calls = 0;
    std::optional<std::string> publicID;
    KSImageManager::sharedInstance().upload(
        Bytes{0xff, 0xd8, 0xff, 0xd9}, "image",
        [&](std::optional<std::string> id, OptionalError error) {
            check(MainQueue::shared().isMainThread());
            check(id.has_value() != error.has_value());
            if (error) (void)error->localizedDescription();
            publicID = std::move(id);
            ++calls;
        },
        [](int percent) { check(percent >= 0 && percent <= 100); });

    auto& queue = MainQueue::shared();
    queue.runPending();
    check(pendingRequest.has_value() && calls == 0);
    check(pendingRequest->first.method == "GET");
    HttpResponse answer;
    answer.status = signature.empty() ? 200 : statuses[static_cast<unsigned char>(signature[0]) % 8];
    if (!signature.empty()) answer.body = std::string(signature.substr(1));
    auto completion = std::move(pendingRequest->second);
    pendingRequest.reset();
    completion(std::move(answer));
    queue.runUntil([&] { return calls > 0 || pendingUpload.has_value(); }, std::chrono::seconds(10));

    bool uploaded = false, answeredSuccess = false;
    std::optional<std::string> answeredID;
    if (pendingUpload) {
        uploaded = true;
        check(calls == 0);
        // What goes out: the options of the signature under names a part header can carry,
        // the resource type asked for, to the host's upload path of that type.
        bool hasType = false;
        check(pendingUpload->first.form.has_value());
        for (const auto& [name, value] : pendingUpload->first.form->fields) {
            check(isFieldName(name));
            if (name == "resource_type") hasType = value == "image";
        }
        check(hasType);
        check(pendingUpload->first.url.size() > 13 && pendingUpload->first.url.ends_with("/image/upload"));
        HttpResponse response;
        if (upload && !upload->empty()) {
            response.status = statuses[static_cast<unsigned char>((*upload)[0]) % 8];
            response.body = std::string(upload->substr(1));
            answeredSuccess = response.status < 300;
            if (answeredSuccess) {
                auto body = Json::parse(response.body, nullptr, false);
                if (body.is_object() && body.contains("public_id") && body["public_id"].is_string())
                    answeredID = body["public_id"].get<std::string>();
            }
        } else {
            response.error = "no answer";
        }
        auto done = std::move(pendingUpload->second);
        pendingUpload.reset();
        done(std::move(response));
    }
    queue.runUntil([&] { return calls > 0; }, std::chrono::seconds(10));
    queue.runPending();
    check(calls == 1);
    // A public id only from an upload the host answered with one.
    if (publicID) check(uploaded && answeredSuccess);
    if (publicID && answeredID) check(*answeredID == *publicID);
    return 0;
}
