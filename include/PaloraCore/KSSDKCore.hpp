#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Configuration.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/KSSDKCoreAppCustomDataDelegate.hpp>
#include <PaloraCore/KSSDKCoreEventsDelegate.hpp>
#include <PaloraCore/KSSDKCoreOnlineUserObserver.hpp>
#include <PaloraCore/KSSDKCoreSyncDelegate.hpp>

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
/// delegate call arrives there. Only `debugEnabled` may be read from other threads.
class KSSDKCore {
public:
    using Receipt = std::map<std::string, std::string>;

    /// The single instance, created on first use (thread-safe).
    static KSSDKCore& sharedInstance();
    /// An independent instance with the initial values; nothing in the library looks at it.
    KSSDKCore();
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

    /// Stores key, secret and UI version, reads the library's version, makes the configured
    /// data directory the one of every stored thing (the key-value storage too, also when it
    /// was read before the directory was set), opens the local store there, restarts the sync when a user is still
    /// logged in and starts the receipt cycle. `completion` receives, on the main queue, (true, none) once the store is
    /// open, or (false, error 1000 "Coredata initialization failed") after the store's own error has been queued for
    /// the remote log.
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
    /// ":id" is the path's segment, sent on as received (so "a%2Fb" stays one segment). A
    /// "/dialogs" path holding "?" or "#", or a segment "." or "..", would reach another
    /// endpoint than the one it matches: it completes with invalidParams, posted to the main
    /// queue, and nothing is sent. Every other path goes to the service as it is, parameters
    /// URL-encoded. The completion is called exactly once: a "/dialogs"
    /// request that none of the rows above takes (another shape, another method, POST on
    /// "/dialogs" without a parameter dictionary, PUT on "/dialogs/:id" with neither text)
    /// completes at once with invalidParams. Otherwise the result is the operation's: see
    /// KSRequest and the dialogs manager. Every completion arrives on the main queue.
    void startRequest(const std::string& httpMethod, const std::string& path,
                      std::optional<Json> parameters = std::nullopt, RestCompletion completion = {});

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
};

}  // namespace palora
