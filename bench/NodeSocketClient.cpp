/*
 * Provides the socket benchmarks' baseline outside the library. newSocketApp switches the library
 * to a new application just long enough to log in a user and take the headers its requests would
 * send. It then puts back the library's own key, secret and access token. runNodeSocketClient
 * passes those headers and the service's URLs to a Node script as one JSON argument, then reads
 * the script's JSON result from stdout.
 */
#include "NodeSocketClient.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace palora::bench {

std::pair<std::string, KSRequest::Headers> newSocketApp(BenchContext& context, const std::string& prefix) {
    auto& core = KSSDKCore::sharedInstance();
    auto& session = KSUserSessionManager::sharedInstance();
    // Saved before useNewApp changes the application; all three are restored below, after the new
    // application's headers are taken.
    const std::string ownKey = context.appKey, ownSecret = context.appSecret;
    const auto ownToken = session.paloraUserAccessToken();
    const std::string key = context.useNewApp(prefix);
    // No token is set during the login; the new one is set only for paloraHeader() to put into the
    // headers, which are taken before anything is restored.
    session.setPaloraUserAccessToken(std::nullopt);
    auto token = context.logIn("socket-user", /*keep=*/false);
    session.setPaloraUserAccessToken(token);
    auto headers = KSRequest::paloraHeader();
    context.appKey = core.applicationKey = ownKey;
    context.appSecret = core.applicationSecret = ownSecret;
    session.setPaloraUserAccessToken(ownToken);
    return {key, headers};
}

NodeSocketRun runNodeSocketClient(BenchContext& context, const std::string& app, const KSRequest::Headers& headers,
                                  int events, int acks, std::chrono::milliseconds ackTimeout) {
    NodeSocketRun run;
    Json config = {
        {"chatURL", context.service().chatURL()},
        {"caFile", context.service().caFile()},
        {"headers", headers},
        {"controlURL", context.service().state().value("controlURL", "")},
        {"app", app},
        {"events", events},
        {"acks", acks},
        {"ackTimeoutMs", ackTimeout.count()},
        {"modules", (std::filesystem::path(context.options.nodeClientScript).parent_path() / ".." / ".." / "devservice")
                        .lexically_normal()
                        .string()}};
    // Single quotes cannot occur in the JSON text of these values but are escaped all the same.
    std::string argument = config.dump();
    std::string quoted;
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen it), so the whole JSON text
    // stays one shell word.
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = context.options.node + " " + context.options.nodeClientScript + " '" + quoted + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        run.failure = "node could not be started";
        return run;
    }
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    Json result = Json::parse(output, nullptr, false);
    if (status != 0 || !result.is_object()) {
        run.failure = "node's client failed (status " +
                      std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status) + "; its reason is above)";
        return run;
    }
    run.seconds = result.value("seconds", 0.0);
    run.cpuSeconds = result.value("cpuSeconds", 0.0);
    run.events = result.value("events", 0UL);
    run.acks = result.value("acks", std::vector<double>());
    // Fewer acks than asked fails the run, while the figures already read stay set.
    if (run.acks.size() != static_cast<std::size_t>(acks))
        run.failure = "node's client made " + std::to_string(run.acks.size()) + " of " + std::to_string(acks) + " acks";
    return run;
}

}  // namespace palora::bench
