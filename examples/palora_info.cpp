// Initializes the library, waits for its local store to open and prints what it knows about
// itself.
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

int main() {
    using namespace palora;
    // Touched before anything else, so this thread becomes the main thread that runs the queue
    // below.
    auto& queue = MainQueue::shared();
    auto& core = KSSDKCore::sharedInstance();

    std::optional<std::string> store;
    // The completion runs on the main queue; "?" stands in when a failure comes without an error
    // object.
    core.initialize("example-key", "example-secret", "example-ui 1.0", [&](bool ok, OptionalError error) {
        store = ok ? "open" : "failed: " + (error ? error->localizedDescription() : std::string("?"));
    });
    // Drives the queue until the completion ran or 10 seconds passed; without an answer `store`
    // stays empty and "no answer" is printed.
    queue.runUntil([&] { return store.has_value(); }, std::chrono::seconds(10));

    // The version is optional and prints as "unknown" when absent.
    std::printf("PaloraCore %s\n", core.coreVersion.value_or("unknown").c_str());
    std::printf("data directory: %s\n", core.configuration.dataDirectory.c_str());
    std::printf("local store: %s\n", store.value_or("no answer").c_str());
    std::printf("device ID: %s\n", KSUtility::deviceID().c_str());
    std::printf("logged in: %s\n", core.isLoggedIn() ? "yes" : "no");
    std::printf("kUserName=%s kUserEmail=%s kMessageTypeGroup=%s kSyncKeys='%s'\n", KSSDKConstants::kUserName.c_str(),
                KSSDKConstants::kUserEmail.c_str(), KSSDKConstants::kMessageTypeGroup.c_str(),
                KSSDKConstants::kSyncKeys().c_str());
    return 0;
}
