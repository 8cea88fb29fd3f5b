#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/UserDefaults.hpp>
#include <PaloraCore/Version.hpp>

#include "foundation/DebugOutput.hpp"
#include "platform/runtime/DataDirectory.hpp"

namespace palora {

// Never destroyed: the I/O and store threads read its debug flag until the runtime has
// stopped them, whichever of the two a program touched first.
KSSDKCore& KSSDKCore::sharedInstance() {
    static KSSDKCore& core = [&]() -> KSSDKCore& {
        auto* made = new KSSDKCore();
        DebugOutput::follow(made->debugEnabled);
        DebugOutput::setMainThreadTest([] { return MainQueue::shared().isMainThread(); });
        DataDirectory::setSource([] { return sharedInstance().configuration.dataDirectory; });
        return *made;
    }();
    return core;
}

KSSDKCore::KSSDKCore() = default;

void KSSDKCore::setOnlineUsersCount(std::int64_t count) {
    onlineUsersCount_ = count;
    if (auto observer = onlineUserObserver.lock()) observer->onlineUserCountChanged(count);
}

void KSSDKCore::initialize(std::string key, std::string secret, std::optional<std::string> ui,
                           InitCompletion completion) {
    applicationKey = std::move(key);
    applicationSecret = std::move(secret);
    uiVersion = std::move(ui);
    coreVersion = std::string(kLibraryVersion);
    useConfiguredDataDirectory();
    startServices(std::move(completion));
}

void KSSDKCore::useConfiguredDataDirectory() {
    // The storage binds to the directory configured when it is first read (the device ID,
    // isLoggedIn()), which may be before the application set its own: from here on the
    // session lives beside the store.
    const auto file = configuration.dataDirectory / UserDefaults::fileName;
    if (!UserDefaults::standard().moveTo(file)) return;
    KSUserSessionManager::sharedInstance().clearCachedFields();
    KSUtility::loggingPrint(
        [&] { return "the data directory changed after stored values were read; now using " + file.string(); });
}

void KSSDKCore::enableDebug() { debugEnabled = true; }

bool KSSDKCore::isLoggedIn() const {
    auto token = paloraUserAccessToken();
    return token && !token->empty();
}

void KSSDKCore::clearSessionCache() {
    registeredPush = false;
    readReceipts.clear();
    receiveReceipts.clear();
    if (!pushTokenRegistering.empty()) pushTokenRegistering.clear();
}

std::optional<std::string> KSSDKCore::authorizationtoken() const { return KSRequest::authorizationToken(); }

std::optional<std::string> KSSDKCore::currentUserID() const {
    return KSUserSessionManager::sharedInstance().currentUserID();
}

std::optional<std::string> KSSDKCore::currentUserName() const {
    return KSUserSessionManager::sharedInstance().currentUserName();
}

std::optional<std::string> KSSDKCore::paloraUserAccessToken() const {
    return KSUserSessionManager::sharedInstance().paloraUserAccessToken();
}

}  // namespace palora
