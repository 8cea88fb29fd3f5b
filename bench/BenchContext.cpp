/*
 * Provides the steps every benchmark shares: choosing benchmarks by name prefix, registering a
 * fresh application on the local service, pointing the shared core at that service, logging a user
 * in through the library's request path, and pumping the main queue until a condition holds.
 * useNewApp fills in the core's key, secret and service URLs, and callers run it before logIn so
 * that the login goes out under that application. The library's asynchronous completions run only
 * while waitFor drives the main queue, so callers block on it rather than on threads. cpuSeconds
 * reads the process's CPU time for measurements made elsewhere.
 */
#include "BenchContext.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <random>

namespace palora::bench {

// An empty filter selects everything. Otherwise the filter is split at commas, and the name
// matches if it starts with any non-empty piece. For example, with "P1,P4a" the names "P1a" and
// "P1b" match, but "P4" does not, because it does not start with "P4a". Empty pieces, from ",," or
// a trailing comma, match nothing.
bool BenchContext::selected(const std::string& name) const {
    if (options.only.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const auto end = options.only.find(',', start);
        const std::string prefix =
            options.only.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!prefix.empty() && name.rfind(prefix, 0) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// The key joins the prefix, the process id and a random number, so repeated or parallel runs
// register distinct applications on one service. For example, "bench" gives
// "bench-<pid>-<random>".
std::string BenchContext::useNewApp(const std::string& prefix) {
    appKey = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()());
    appSecret = "bench-secret-" + std::to_string(std::random_device()());
    service().post("/apps", {{"key", appKey}, {"secret", appSecret}});
    auto& core = KSSDKCore::sharedInstance();
    core.configuration.baseURLOverride = service().baseURL();
    core.configuration.chatURLOverride = service().chatURL();
    core.configuration.logCollectorURL = service().logURL();
    core.configuration.mediaUploadBaseURL = service().mediaURL();
    core.configuration.caBundle = service().caFile();
    core.applicationKey = appKey;
    core.applicationSecret = appSecret;
    return appKey;
}

// Blocks on the main queue for up to 20 seconds. A timeout, a reply that is not an object, or a
// missing or non-string token all give none. The error argument is not looked at; only the token
// decides the result.
std::optional<std::string> BenchContext::logIn(const std::string& userID, bool keep) {
    std::optional<Json> response;
    bool done = false;
    KSRequest::startRequest("POST", "/login", false, Json{{"id", userID}, {"user_name", "User " + userID}},
                            std::nullopt, [&](std::optional<Json> value, OptionalError) {
                                response = std::move(value);
                                done = true;
                            });
    if (!waitFor([&] { return done; }, std::chrono::seconds(20))) return std::nullopt;
    // Indexing the non-const object adds a null "token" when the reply has none, and the string
    // test below then rejects it.
    const Json* token = response && response->is_object() ? &(*response)["token"] : nullptr;
    if (!token || !token->is_string()) return std::nullopt;
    // With keep, the library's session takes this token and the user ID is persisted, so later
    // library calls act as this user. With keep false the call only fetches a token, which is how
    // startSession handles the second user.
    if (keep) {
        auto& session = KSUserSessionManager::sharedInstance();
        session.clearCachedFields();
        session.setPaloraUserAccessToken(token->get<std::string>());
        UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, userID);
        UserDefaults::standard().synchronize();
    }
    return token->get<std::string>();
}

bool BenchContext::waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return MainQueue::shared().runUntil(done, timeout);
}

// User time plus system time of this process so far, in seconds. For example, 1 s 250000 µs of
// user time and 500000 µs of system time give 1.75.
double BenchContext::cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto value = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

}  // namespace palora::bench
