// The facade's push registration and push entry points.

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "session/SessionGeneration.hpp"
#include "sync/KSSyncManager.hpp"

namespace palora {

namespace {

// True for the service's own push: "aps" is a dictionary whose "category" is exactly "plpm".
bool isServicePush(const Json& payload) {
    // For example, {"aps":{"category":5}} fails at the string test below, and a payload whose
    // "aps" is an array fails here.
    if (!payload.is_object()) return false;
    auto aps = payload.find("aps");
    if (aps == payload.end() || !aps->is_object()) return false;
    auto category = aps->find("category");
    return category != aps->end() && category->is_string() &&
           category->get_ref<const std::string&>() == KSSDKConstants::kPaloraPushCategory;
}

// The next turn of the pull loop then asks the service afresh.
void forgetPendingSyncKey() {
    // Both the in-memory key and the stored copy are cleared, so the next pull turn does not reuse
    // a key from either place.
    KSSyncManager::sharedInstance().pendingSyncKey.reset();
    auto& defaults = UserDefaults::standard();
    defaults.remove(KSSDKConstants::kPendingSyncKey());
    // Flushes the removal to storage at once.
    defaults.synchronize();
}

}  // namespace

void KSSDKCore::registerDeviceForPush(const std::string& playerID, const std::string& pushToken,
                                      ErrorCompletion completion) {
    // A signed-out caller gets the error synchronously and no request is made.
    if (!isLoggedIn()) {
        if (completion)
            completion(Error::errorWithPLError(PLError::userNotLoggedIn,
                                               "User not logged in, failed to register device for push."));
        return;
    }
    auto known = pushTokenRegistering.find(playerID);
    // The same token already registered for this player ID succeeds synchronously, without a
    // request.
    if (known != pushTokenRegistering.end() && known->second == pushToken) {
        if (completion) completion(std::nullopt);
        return;
    }
    // The session captured here makes sure a reply arriving after a logout does not mark the next
    // user as registered.
    const std::uint64_t session = SessionGeneration::current();
    KSRequest::startRequest(
        "POST", "/push/register_device", false,
        Json{{"platform", "ios"}, {"player_id", playerID}, {"token", pushToken}}, std::nullopt,
        [playerID, pushToken, session, completion = std::move(completion)](std::optional<Json>, OptionalError error) {
            // On failure nothing is cached, so a later call with the same token sends the request
            // again.
            if (error) {
                KSUtility::loggingPrint([&] { return "Error: " + error->localizedDescription(); });
            } else if (SessionGeneration::isCurrent(session)) {
                // Registered for the user who asked; after a logout the next user must register anew.
                auto& core = sharedInstance();
                core.pushTokenRegistering[playerID] = pushToken;
                KSUtility::loggingPrint([] { return std::string("Registered device to push"); });
                core.registeredPush = true;
            }
            // The completion always gets the request's outcome, even when a session change stopped
            // the registration from being recorded.
            if (completion) completion(std::move(error));
        });
}

void KSSDKCore::applicationDidFinishLaunchingWithOptions(const std::optional<Json>& launchOptions) {
    // Launch options that are missing or not a dictionary, or that hold no dictionary under the
    // remote-notification key, are ignored. Whether the push was the service's own is not
    // reported.
    if (!launchOptions || !launchOptions->is_object()) return;
    auto push = launchOptions->find(launchOptionsRemoteNotificationKey);
    if (push == launchOptions->end() || !push->is_object()) return;
    applicationDidReceiveRemoteNotification(*push);
}

bool KSSDKCore::applicationDidReceiveRemoteNotification(const Json& payload) {
    // Pushes that are not the service's own return false and leave the pending sync key in place.
    if (!isServicePush(payload)) return false;
    forgetPendingSyncKey();
    return true;
}

}  // namespace palora
