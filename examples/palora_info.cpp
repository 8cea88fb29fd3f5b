// Initializes the library and prints what it knows about itself.
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>

#include <cstdio>

int main() {
    using namespace palora;
    auto& core = KSSDKCore::sharedInstance();
    core.initialize("example-key", "example-secret", "example-ui 1.0");
    std::printf("PaloraCore %s\n", core.coreVersion.value_or("unknown").c_str());
    std::printf("data directory: %s\n", core.configuration.dataDirectory.c_str());
    std::printf("device ID: %s\n", KSUtility::deviceID().c_str());
    std::printf("logged in: %s\n", core.isLoggedIn() ? "yes" : "no");
    std::printf("kUserName=%s kUserEmail=%s kMessageTypeGroup=%s kSyncKeys='%s'\n", KSSDKConstants::kUserName.c_str(),
                KSSDKConstants::kUserEmail.c_str(), KSSDKConstants::kMessageTypeGroup.c_str(),
                KSSDKConstants::kSyncKeys().c_str());
    return 0;
}
