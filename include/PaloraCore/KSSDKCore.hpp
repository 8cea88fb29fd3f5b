#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Configuration.hpp>
#include <PaloraCore/HttpCookie.hpp>
#include <PaloraCore/Image.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreAppCustomDataDelegate.hpp>
#include <PaloraCore/KSSDKCoreEventsDelegate.hpp>
#include <PaloraCore/KSSDKCoreOnlineUserObserver.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>
#include <PaloraCore/URLRequest.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palora {

/// The one object through which an application uses the library.
///
/// Threads: call it on the main queue's thread (MainQueue::shared()); every completion and
/// delegate call arrives there unless an operation says otherwise. Only `debugEnabled` may be
/// read from other threads.
class KSSDKCore {
public:
    using Receipt = std::map<std::string, std::string>;

    /// The single instance, created on first use (thread-safe).
    static KSSDKCore& sharedInstance();
    /// An independent instance with the initial values; nothing in the library looks at it.
    KSSDKCore();
    virtual ~KSSDKCore() = default;
    KSSDKCore(const KSSDKCore&) = delete;
    KSSDKCore& operator=(const KSSDKCore&) = delete;

    /// Hosts, data directory, CA bundle, log collector. Set before initialize().
    Configuration configuration;

    std::string applicationKey;
    std::string applicationSecret;
    bool registeredPush = false;
    std::weak_ptr<KSSDKCoreSyncDelegate> syncDelegate;
    std::weak_ptr<KSSDKCoreEventsDelegate> dialogEventDelegate;
    std::weak_ptr<KSSDKCoreAppCustomDataDelegate> customDataReceiver;
    bool useSandbox = false;
    bool stressTest = false;
    bool staging = false;
    std::atomic<bool> debugEnabled{false};
    std::map<std::string, std::chrono::system_clock::time_point> channelSyncRecord;
    std::vector<Receipt> readReceipts;
    std::vector<Receipt> receiveReceipts;
    std::map<std::string, std::string> pushTokenRegistering;
    std::optional<std::string> uiVersion;
    std::optional<std::string> coreVersion;
    std::weak_ptr<KSSDKCoreOnlineUserObserver> onlineUserObserver;
    std::optional<std::vector<Json>> onlineUsers;

    std::int64_t onlineUsersCount() const { return onlineUsersCount_; }
    /// Every assignment, also of an unchanged value, tells the observer.
    void setOnlineUsersCount(std::int64_t count);

    /// Stores key, secret and UI version, reads the library's version, opens the local store
    /// (whose set-up calls `completion`, on the store's thread), restarts the sync when a user
    /// is still logged in and starts the receipt cycle.
    void initialize(std::string key, std::string secret, std::optional<std::string> uiVersion = std::nullopt,
                    InitCompletion completion = {});
    void enableDebug();
    /// True when a non-empty access token is stored.
    bool isLoggedIn() const;
    /// Drops the push registration state and the receipt queues.
    void clearSessionCache();
    /// A freshly signed token, or none if signing failed.
    std::optional<std::string> authorizationtoken() const;

    std::optional<std::string> currentUserID() const;
    std::optional<std::string> currentUserName() const;
    std::optional<std::string> paloraUserAccessToken() const;

    /// The generic entry for REST-style requests. A path that begins with "/dialogs" becomes
    /// the dialog operation that keeps the local cache in step:
    ///
    ///   GET "/dialogs"                     the user's cached dialog list (refreshed when due)
    ///   POST "/dialogs" + parameters       create a group dialog
    ///   GET "/dialogs/:id"                 one dialog, cached
    ///   PUT "/dialogs/:id"                 "name" (preferred) or else "custom_data" (texts)
    ///   PUT "/dialogs/:id/mute" | "unmute" mute or unmute
    ///   POST | DELETE "/dialogs/:id/members"  add or remove "members"
    ///   any "/dialogs/:id/events"          sent to the service as it is
    ///
    /// ":id" is the path's segment, sent on as received. Every other path goes to the service
    /// as it is, parameters URL-encoded. The completion is called exactly once: a "/dialogs"
    /// request that none of the rows above takes (another shape, another method, POST on
    /// "/dialogs" without a parameter dictionary, PUT on "/dialogs/:id" with neither text)
    /// completes at once with invalidParams. Otherwise the result is the operation's: see
    /// KSRequest (main queue) and the dialogs manager, whose results that come out of the
    /// local store arrive on the store's thread.
    void startRequest(const std::string& httpMethod, const std::string& path,
                      std::optional<Json> parameters = std::nullopt, RestCompletion completion = {});

    // Media upload. Each completion receives (public identifier, none) or (none, error),
    // exactly once. A refusal below completes before the call returns, with nothing sent;
    // everything else completes as KSImageManager::upload does: on the main queue, never
    // inline, with `progress` (0 to 100) on the main queue each time the percentage changes.

    /// Uploads `image` as JPEG of quality 1.0. Refused with invalidParams "Image size is too
    /// big. Please compress the image before upload." when it is wider than 500 points (the
    /// height plays no part), and with invalidParams "Failed to extract image data." when it
    /// cannot be encoded (an empty image).
    void uploadImage(const Image& image, UploadCompletion completion, UploadProgress progress = {});
    /// Uploads `video` as it is (move it in to spare a copy). Refused with invalidParams
    /// "Video size is too big." from 11,534,336 bytes (11 MiB) on.
    void uploadVideo(Bytes video, UploadCompletion completion, UploadProgress progress = {});

    // Resource URLs: text operations on the configuration and flags of the moment. The three
    // base addresses are virtual, and every other operation here asks them of this object.

    /// The media host's delivery base (configuration.mediaDeliveryBaseURL).
    virtual std::string cloudinaryBaseURL() const;
    /// The service's resource storage: the staging base while useSandbox, stressTest or
    /// staging is on, else the production one.
    virtual std::string paloraStorageCloudBaseURL() const;
    /// The service's private-resource endpoint: REST base + "v3" + "/album/resource?url=".
    virtual std::string privateResourceURL() const;

    /// base/<cloud>/image/upload/<publicID>.jpg
    std::string fullImage(const std::string& publicID) const;
    /// base/<cloud>/image/upload/w_200,c_scale/<publicID>.jpg
    std::string thumbnailImage(const std::string& publicID) const;
    /// base/<cloud>/video/upload/<publicID>.m4v
    std::string videoStreamingURL(const std::string& publicID) const;
    /// base/<cloud>/video/upload/w_200,c_scale/<publicID>.jpg: a still of the video.
    std::string videoThumbnailURL(const std::string& publicID) const;
    /// True when `url` holds the current cloud name anywhere.
    bool isPaloraVideoURL(const std::string& url) const;
    /// Every occurrence of the media host's base replaced by the resource storage's.
    std::string convertToPaloraPublicResource(const std::string& original) const;
    /// The private-resource endpoint with `original` percent-encoded as its "url" value.
    std::string convertToPaloraPrivateResource(const std::string& original) const;
    /// Back to the media host's URL: a wrapped URL is taken out of the private-resource
    /// endpoint (encoded or plain), otherwise the resource storage's base becomes the media
    /// host's again. Other texts come back unchanged.
    std::string convertFromPaloraResource(const std::string& original) const;
    /// Session cookies "token" (the signed token, empty when there is none) and "app_id" for
    /// the host and path of `url`; none when either cannot be made (no host, for example).
    std::optional<std::vector<HttpCookie>> cookiesForPaloraStreaming(const std::string& url) const;
    /// The header set every request to the service carries.
    std::map<std::string, std::string> paloraHttpHeader() const;
    /// A request for an https `url` with `method` and paloraHttpHeader(); none for another
    /// URL, a method that is not an upper-case word, or a header value holding CR, LF or NUL.
    std::optional<URLRequest> paloraRequest(const std::string& url, const std::string& method) const;

private:
    void startServices(InitCompletion completion);

    // The router behind startRequest (KSSDKCoreDialog.cpp). Each processor takes the request
    // when the path matches its pattern and the method is one of its rows, and says so.
    void handleDialogsRequest(const std::string& path, const std::string& method, const std::optional<Json>& parameters,
                              const RestCompletion& completion);
    bool processDialogEventRequests(const std::string& path, const std::string& method,
                                    const std::optional<Json>& parameters, const RestCompletion& completion);
    bool processDialogsRootRequests(const std::string& path, const std::string& method,
                                    const std::optional<Json>& parameters, const RestCompletion& completion);
    bool processSingleDialogRequest(const std::string& path, const std::string& method,
                                    const std::optional<Json>& parameters, const RestCompletion& completion);
    bool processDialogMuteRequest(const std::string& path, const std::string& method,
                                  const std::optional<Json>& parameters, const RestCompletion& completion);
    bool processDialogMemberChangeRequest(const std::string& path, const std::string& method,
                                          const std::optional<Json>& parameters, const RestCompletion& completion);

    std::int64_t onlineUsersCount_ = 0;
};

}  // namespace palora
