#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Configuration.hpp>
#include <PaloraCore/ConnectionState.hpp>
#include <PaloraCore/HttpCookie.hpp>
#include <PaloraCore/Image.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreAppCustomDataDelegate.hpp>
#include <PaloraCore/KSSDKCoreConnectionObserver.hpp>
#include <PaloraCore/KSSDKCoreEventsDelegate.hpp>
#include <PaloraCore/KSSDKCoreOnlineUserObserver.hpp>
#include <PaloraCore/KSSDKCoreOutboxObserver.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>
#include <PaloraCore/OutboxMessage.hpp>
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
/// delegate call arrives there, and the application drives that queue (MainQueue::run(),
/// runFor(), runUntil()) for them to come. Only `debugEnabled` may be read from other threads.
///
/// Completions: every asynchronous operation calls its completion exactly once (an empty
/// function is allowed: then nothing is called). Failures arrive as error values, never as
/// exceptions. Where a refusal completes before the call returns, the operation says so;
/// otherwise the completion comes later, from the main queue. Operations without a completion
/// are synchronous.
class KSSDKCore {
public:
    using Receipt = std::map<std::string, std::string>;

    /// The single instance, created on first use (thread-safe). It lives until the process ends.
    static KSSDKCore& sharedInstance();
    /// An independent instance with the initial values; nothing in the library looks at it.
    KSSDKCore();
    virtual ~KSSDKCore() = default;
    KSSDKCore(const KSSDKCore&) = delete;
    KSSDKCore& operator=(const KSSDKCore&) = delete;

    /// Hosts, data directory, CA bundle, log collector. Set before initialize().
    Configuration configuration;

    /// The application's key (sent as APP_ID) and secret (signs every request's token); set
    /// by initialize().
    std::string applicationKey;
    std::string applicationSecret;
    /// True once a push registration of this session succeeded (registerDeviceForPush).
    bool registeredPush = false;
    /// Receives incoming messages. Held weakly: the application keeps the object alive.
    std::weak_ptr<KSSDKCoreSyncDelegate> syncDelegate;
    /// Receives dialog events. Held weakly.
    std::weak_ptr<KSSDKCoreEventsDelegate> dialogEventDelegate;
    /// Receives the application's custom push data. Held weakly.
    std::weak_ptr<KSSDKCoreAppCustomDataDelegate> customDataReceiver;
    /// Told of every change of connectionState(), on the main queue, from a task of its own.
    /// Held weakly.
    std::weak_ptr<KSSDKCoreConnectionObserver> connectionObserver;
    /// The environment, read at each request: the sandbox's, the stress test's or staging's
    /// hosts (the first true one in this order), else production's. `useSandbox` also chooses
    /// the sandbox media cloud; any of the three the staging resource storage. The real-time
    /// channel keeps the host it was made with (at login, or at initialize() for a user still
    /// logged in).
    bool useSandbox = false;
    bool stressTest = false;
    bool staging = false;
    /// Debug lines on standard output (see enableDebug()). Any thread may read it.
    std::atomic<bool> debugEnabled{false};
    /// Per public channel, when its messages were last reloaded with success.
    std::map<std::string, std::chrono::system_clock::time_point> channelSyncRecord;
    /// The receipts waiting for the next post (postMessageReceipt()).
    std::vector<Receipt> readReceipts;
    std::vector<Receipt> receiveReceipts;
    /// Player ID to push token, for the registrations accepted in this session.
    std::map<std::string, std::string> pushTokenRegistering;
    /// The UI layer's version (Ui-Version header) and the library's own (Core-Version), both
    /// set by initialize().
    std::optional<std::string> uiVersion;
    std::optional<std::string> coreVersion;
    /// Told of online-user counts; set by subscribeToOnlineUsers(). Held weakly.
    std::weak_ptr<KSSDKCoreOnlineUserObserver> onlineUserObserver;
    /// The last list of online users the service reported ("n": dictionaries with "id" and,
    /// when known, "user_name"); none before the first report.
    std::optional<std::vector<Json>> onlineUsers;

    /// The last online-user count the service reported ("t"); 0 before the first report.
    std::int64_t onlineUsersCount() const { return onlineUsersCount_; }
    /// Every assignment, also of an unchanged value, tells the observer, synchronously (on
    /// the main queue, where the sync handler assigns it).
    void setOnlineUsersCount(std::int64_t count);

    /// Asks the service for online-user reports ("t" and "n" of its sync events, kept in
    /// onlineUsersCount and onlineUsers) and holds `observer` weakly. The request waits for the
    /// next connection when the socket is not connected; the observer is set at once. No
    /// completion: each report reaches the observer on the main queue.
    void subscribeToOnlineUsers(const std::shared_ptr<KSSDKCoreOnlineUserObserver>& observer);
    /// Tells the service to stop the reports and drops the observer (synchronous; the request
    /// waits for the next connection like the subscription). The last count and list stay.
    void unsubscribeToOlineUsers();

    /// Sends `message` (a dictionary, sent as it is) to a group dialog, to one user or to a
    /// public channel. The completion receives (none, error) on failure and otherwise (the
    /// service's answer: the message as it stored it, with its "id"; none), once, on the main
    /// queue. The error is the transport's or the service's (for example dialogNotFound 20005
    /// when the user is not a member). A message that is not a dictionary, or an empty ID,
    /// completes with invalidParams, posted to the main queue, and nothing is sent. The
    /// message reaches its recipients, the sender included, through their sync delegates.
    void sendMessageToDialog(const Json& message, const std::string& dialogID, RestCompletion completion = {});
    void sendMessageToUser(const Json& message, const std::string& userID, RestCompletion completion = {});
    void sendMessageToChannel(const Json& message, const std::string& channelID, RestCompletion completion = {});

    // The outbox: messages queued here are written to the local store and sent when the
    // service can be reached, each once, in queue order per conversation (one goes when the
    // one before it is sent or failed). Failures that a retry can mend (no connection or
    // answer, a time-out, HTTP 5xx or 429, the service's "too frequent") are retried with a
    // jittered back-off (Configuration::outboxRetryWait, doubling to outboxRetryWaitMax) and
    // at once when the real-time connection comes back; any other refusal fails the message,
    // which stays until retryOutboxMessage() or discardOutboxMessage(). The outbox lives in
    // the store file, per user: it survives restarts and kills, resumes at initialize() when
    // its user is still logged in and at that user's next login, pauses at logout and never
    // sends for another user.
    //
    // Never doubled: the client message ID goes inside the message (under
    // Configuration::clientMessageIDMember), so it travels to every reader. When a send's
    // answer was lost after the request left, the outbox first pulls the conversation and
    // looks for the ID (where the service hands senders their own messages back, as the
    // local service does, that shows whether it was stored); when two pulls pass without it,
    // it sends again. A receiver's library drops a second message with a client message ID
    // it has delivered, so even a message the service stored twice reaches it once.

    /// Queues `message` (a dictionary) for a group dialog, a user or a public channel.
    /// Synchronous: returns once the message is written to the local store, with its new
    /// client message ID; or with invalidParams (not a dictionary, an empty ID),
    /// userNotLoggedIn, or sdkNotInitialized (the store is not open: initialize() first), and
    /// nothing queued. The observer hears "queued" next, from a task of its own.
    QueueResult queueMessageToDialog(const Json& message, const std::string& dialogID);
    QueueResult queueMessageToUser(const Json& message, const std::string& userID);
    QueueResult queueMessageToChannel(const Json& message, const std::string& channelID);
    /// The logged-in user's queued messages not yet sent, in queue order. Synchronous.
    std::vector<OutboxMessage> outboxMessages() const;
    /// Sends a failed (or waiting) message again now. invalidParams when the outbox holds no
    /// such message of the logged-in user. Synchronous.
    OptionalError retryOutboxMessage(const std::string& clientMessageID);
    /// Removes a message that is not on its way (queued, waiting or failed) from the outbox:
    /// it is never sent. invalidParams when there is no such message, or it is being sent.
    /// Synchronous.
    OptionalError discardOutboxMessage(const std::string& clientMessageID);
    /// Told of every change of a queued message. Held weakly.
    std::weak_ptr<KSSDKCoreOutboxObserver> outboxObserver;

    /// Stores key, secret and UI version, reads the library's version, makes the configured
    /// data directory the one of every stored thing (the key-value storage too, also when it
    /// was read before the directory was set), opens the local store there, restarts the sync
    /// when a user is still logged in (the socket connects with the stored token, the pull loop
    /// runs and incoming messages reach the sync delegate) and posts the queued receipts,
    /// starting the 10-second receipt cycle the first time. `completion` receives, on the main
    /// queue, (true, none) once the store is open, or (false, error 1000 "Coredata
    /// initialization failed") after the store's own error has been queued for the remote log.
    /// May be called again: the key, secret and versions are replaced and the steps after them
    /// run again; the receipt cycle stays one.
    void initialize(std::string key, std::string secret, std::optional<std::string> uiVersion = std::nullopt,
                    InitCompletion completion = {});
    /// Turns debug lines on: "<UI|BG> File.cpp function[line]: \"message\"" on standard
    /// output (UI: written on the main queue's thread). Access tokens, the Authorization and
    /// TOKEN header values and "token" members are shown redacted. Synchronous.
    void enableDebug();
    /// True when a non-empty access token is stored. Synchronous.
    bool isLoggedIn() const;
    /// The real-time connection now: not logged in, connecting, connected, waiting to reconnect
    /// (with the time of the next attempt), in the background, refused, or replaced by a login
    /// elsewhere; what ended the last connection; whether a catch-up pull is under way.
    /// Synchronous; connectionObserver hears of each change.
    ///
    /// The sequence an application sees: login: connecting, connected (catchingUp while the
    /// first pull runs); a lost connection: waitingToReconnect (lastError says why), connecting,
    /// connected; the service ending the session: waitingToReconnect, then the same; the user
    /// logging in elsewhere, when the service then ends the session: replaced, which stays
    /// until the next login; the background: background, and connecting, connected when the
    /// application is active again; logout: notLoggedIn.
    ConnectionState connectionState() const;
    /// Drops the push registration state and the receipt queues. Synchronous.
    void clearSessionCache();
    /// A freshly signed token (KSRequest::authorizationToken()), or none if signing failed.
    std::optional<std::string> authorizationtoken() const;

    /// The logged-in user's ID, name and access token as stored at login; none when not
    /// known. Synchronous.
    std::optional<std::string> currentUserID() const;
    std::optional<std::string> currentUserName() const;
    std::optional<std::string> paloraUserAccessToken() const;

    // Login and logout.

    /// Logs the application's user in: POST "/login" with `userInfo` (sent as it is; "id",
    /// "user_name" and "avatar" are the members read). On success the response's "token" is
    /// stored (a response without one leaves nobody logged in), so are the text form of "id" and
    /// "user_name" when `userInfo` has an "id"; the completion gets (response, none) and then,
    /// when a token was stored, the real-time sync starts with it. A failure gets (none, error)
    /// and stores nothing. While a user is logged in: (none, userAlreadyLoggedIn 90007) before
    /// returning, and nothing is sent. The completion arrives once, on the main queue.
    void loginWithUserInfo(std::optional<Json> userInfo, RestCompletion completion = {});
    /// Ends the session: the receipt queues and push state are dropped, the user's sync keys
    /// removed, the socket closed, the token and user ID removed and the dialog cache emptied.
    /// Requests still in flight for that user deliver nothing into the next session. Public
    /// channel keys and reload times stay. Nothing is sent to the service. The completion gets
    /// none before returning, or logoutWhenNotLoggedIn (90009) before returning when nobody is
    /// logged in (nothing is cleared).
    void logout(ErrorCompletion completion = {});
    /// PUT "/users/<userID>" with `userInfo` (a dictionary). The completion gets (none, error),
    /// or (response, none) and then, when `userID` is the logged-in user, the text values of
    /// "user_name" and "avatar" are stored locally. An empty ID or a `userInfo` that is not a
    /// dictionary completes with invalidParams, posted to the main queue, and nothing is sent.
    /// Once, on the main queue.
    void updateUserInfo(const std::string& userID, const Json& userInfo, RestCompletion completion = {});

    // Public channels. Channel IDs go into paths as one percent-encoded segment; an empty ID
    // completes with invalidParams (false for a renewal), posted to the main queue, and nothing
    // is sent.

    /// Emits "join_channel" (kept for the next connection while the socket is not connected)
    /// and sends PUT "/channels/<id>/join". The completion gets the request's error or none,
    /// once, on the main queue.
    void joinChannel(const std::string& channelID, ErrorCompletion completion = {});
    /// Emits "leave_channel" with {"id": channelID} and sends PUT "/channels/<id>/leave";
    /// completes as joinChannel. The channel's reload time and key stay.
    void leaveChannel(const std::string& channelID, ErrorCompletion completion = {});
    /// Emits "join_channel" and reloads the channel's recent messages (to the sync delegate)
    /// when its last successful reload is more than 120 seconds old, or there was none, or
    /// `forceReloadMessage` is set. The completion gets whether the reload succeeded (a
    /// success records the time in channelSyncRecord), or true when no reload was due; once,
    /// on the main queue.
    void renewSessionForPublicChannel(const std::string& channelID, bool forceReloadMessage = false,
                                      SuccessCompletion completion = {});
    /// GET "/channels/<id>/messages/history" with "from_message_id": the page before that
    /// message goes to the sync delegate. The completion gets (error, none) on failure, else
    /// (none, the text form of the response's "m", where to page back from next) or (none,
    /// none) when there is no "m" (the beginning was reached) or the response is not a
    /// dictionary. Once, on the main queue.
    void fetchHistoryMessagesFromPublicChannel(const std::string& channelID, const std::string& fromMessageID,
                                               HistoryCompletion completion = {});

    // Message receipts.

    /// Queues a receipt {"sender_id", "dialog_id", "status", "id": tempID}. "received": queued
    /// unless receiveReceipts holds one with that "id". "read": first removes the pending
    /// "received" receipt of that "id", then is queued unless readReceipts holds one with that
    /// "id". Any other status (also in other letter case) is ignored. Synchronous: the queue
    /// is posted by the 10-second cycle (postReceipts()).
    void postMessageReceipt(const std::string& tempID, const std::string& dialogID, const std::string& senderID,
                            const std::string& receiptStatus);
    /// Posts the queued receipts now and starts the 10-second cycle that posts them, once per
    /// process (initialize() calls it). No completion.
    void refreshReceipts();
    /// POST "/messages/receipts" with every queued "received" receipt, then every "read" one,
    /// as a JSON array, unless nobody is logged in, nothing is queued or a post of this session
    /// is still in flight. A successful post removes exactly the receipts it carried (those
    /// queued meanwhile stay); a failed one leaves the queues for the next turn; one that ends
    /// after a logout changes nothing. Nothing is reported to the application. The instance
    /// must outlive its posts (sharedInstance() always does).
    void postReceipts();
    /// True while a receipt post is in flight.
    bool isPostingReceipts() const { return receiptPostInFlight_.has_value(); }

    // Push notifications.

    /// The launch-options key under which the platform passes the push a launch came from.
    static inline const std::string launchOptionsRemoteNotificationKey =
        "UIApplicationLaunchOptionsRemoteNotificationKey";

    /// Registers the device's push token with the service: POST "/push/register_device" with
    /// "platform" "ios", "player_id" and "token". The completion gets the request's error or
    /// none, once, on the main queue; a success records the pair in pushTokenRegistering and
    /// sets registeredPush. Before returning: userNotLoggedIn (90003) when nobody is logged in,
    /// and none when this pair was already accepted in this session; nothing is sent then.
    void registerDeviceForPush(const std::string& playerID, const std::string& pushToken,
                               ErrorCompletion completion = {});
    /// A launch from a push: the push under launchOptionsRemoteNotificationKey, when it is a
    /// dictionary, is handled as applicationDidReceiveRemoteNotification() does. Synchronous.
    void applicationDidFinishLaunchingWithOptions(const std::optional<Json>& launchOptions);
    /// True when `payload` is the service's own push ("aps" a dictionary whose "category" is
    /// exactly "plpm"); the current user's pending sync key is then forgotten, in memory and
    /// on disk, so that the next turn of the pull loop asks the service. Any other payload:
    /// false, nothing changes. Synchronous.
    bool applicationDidReceiveRemoteNotification(const Json& payload);

    /// The generic entry for REST-style requests. A path that begins with "/dialogs" becomes
    /// the dialog operation that keeps the local cache in step; its completion receives:
    ///
    ///   GET "/dialogs"                     (array of the user's cached dialogs as KSDialog
    ///                                      dictionaries, none); the list is fetched from the
    ///                                      service first when the last fetch of the process is
    ///                                      over 7200 s old (a failed fetch is not reported);
    ///                                      (none, none) when the store could not be read
    ///   POST "/dialogs" + parameters       create a group dialog ("name", "members", ...):
    ///                                      (the service's dialog, with "id", none) once cached
    ///   GET "/dialogs/:id"                 (the cached dialog's dictionary, none); (none, none)
    ///                                      when the user is not a member (nothing is cached)
    ///   PUT "/dialogs/:id"                 "name" (preferred) or else "custom_data" (texts)
    ///   PUT "/dialogs/:id/mute" | "unmute" mute or unmute
    ///   POST | DELETE "/dialogs/:id/members"  add or remove "members" (an array of user IDs)
    ///   any "/dialogs/:id/events"          sent to the service as it is: as any other path
    ///
    /// The changes (PUT, mute, members) complete with (the service's answer, none) once the
    /// cached record follows, also when the dialog is not cached. Errors of the dialog
    /// operations: the transport's or the service's error, with its response, and the cache
    /// left as it was; serverError with the response when it lacks what the operation needs
    /// ("id", "name", "members", "muted"; an array for the list); sdkNotInitialized when the
    /// local store is not open (initialize() not called); (none, userNotLoggedIn) when the
    /// answer arrives after its user logged out (nothing of it is cached).
    ///
    /// ":id" is the path's segment, sent on as received (so "a%2Fb" stays one segment). A
    /// "/dialogs" path holding "?" or "#", or a segment "." or "..", would reach another
    /// endpoint than the one it matches: it completes with invalidParams, posted to the main
    /// queue, and nothing is sent. Every other path goes to the service as it is, parameters
    /// URL-encoded, and completes as KSRequest::startRequest() does. The completion is called
    /// exactly once: a "/dialogs" request that none of the rows above takes (another shape,
    /// another method, POST on "/dialogs" without a parameter dictionary, PUT on
    /// "/dialogs/:id" with neither text, a member change without parameters) completes before
    /// returning with invalidParams (error 1000 "Need to provide necessary parameters." for
    /// POST "/dialogs/:id/members" without parameters), nothing sent. Every other completion
    /// arrives on the main queue.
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

    // Resource URLs: text operations on the configuration and flags of the moment,
    // synchronous, nothing sent. The three base addresses are virtual, and every other
    // operation here asks them of this object.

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
    void useConfiguredDataDirectory();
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

    // Receipt posting (KSSDKCoreMessageReceipts.cpp): the number of the one post in flight,
    // and the session it was made in.
    std::uint64_t receiptPostsStarted_ = 0;
    std::optional<std::uint64_t> receiptPostInFlight_;
    std::uint64_t receiptPostSession_ = 0;
};

}  // namespace palora
