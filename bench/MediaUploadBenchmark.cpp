// An 11 MB video upload against the local media host: how much the process's peak memory
// grows over the upload (the caller's buffer excluded), and how often progress is reported.

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "support/DevService.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace palora;

namespace {

// Returns the number after a field of /proc/self/status, which the kernel gives in kB. For
// example, "VmRSS:    5120 kB" gives 5120, because stol skips the leading spaces and stops at the
// unit. Returns -1 when the field is absent.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Resets the peak to the present resident size (Linux 4.0 and later).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sets up its own application and login without the bench context: a random key, the service,
// media and CA settings, and a new data directory.
bool logIn() {
    auto& service = test::DevService::instance();
    const std::string key = "bench-" + std::to_string(std::random_device()());
    service.post("/apps", {{"key", key}, {"secret", "bench-secret"}});
    auto& core = KSSDKCore::sharedInstance();
    // A data directory of its own, so that no session of an earlier run is sent along.
    std::string directory = (std::filesystem::temp_directory_path() / "palora-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) return false;
    core.configuration.dataDirectory = directory;
    core.configuration.baseURLOverride = service.baseURL();
    core.configuration.caBundle = service.caFile();
    core.configuration.mediaUploadBaseURL = service.mediaURL();
    core.applicationKey = key;
    core.applicationSecret = "bench-secret";
    std::optional<std::string> token;
    // The completion always sets token, to an empty string on any failure, so runUntil ends as
    // soon as the completion has run. A timeout leaves token unset, and the function then returns
    // false.
    KSRequest::startRequest("POST", "/login", false, Json{{"id", "bench"}}, std::nullopt,
                            [&](std::optional<Json> value, OptionalError error) {
                                if (error) std::fprintf(stderr, "login: %s\n", error->localizedDescription().c_str());
                                const Json* found = value && value->is_object() ? &(*value)["token"] : nullptr;
                                token = found && found->is_string() ? found->get<std::string>() : std::string();
                            });
    MainQueue::shared().runUntil([&] { return token.has_value(); }, std::chrono::seconds(20));
    if (!token || token->empty()) return false;
    // Only the access token is installed; no user ID is persisted.
    KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(*token);
    return true;
}

// Each iteration builds a fresh buffer outside the timed part, reads the resident size, resets the
// peak and then times the upload. Growth is the new peak minus that earlier resident size, so the
// buffer, already resident, is not counted.
void BM_VideoUpload11MB(benchmark::State& state) {
    if (!logIn()) {
        state.SkipWithError("the local service is not reachable (run bench/run.sh)");
        return;
    }
    long worstGrowth = 0;
    int progressCalls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bytes video(11'534'335);
        // Writing every byte touches every page, so the whole buffer is resident before the
        // resident size is read.
        for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 31);
        const long before = statusKiB("VmRSS:");
        // The peak is reset after that reading, so it starts from a level that already includes
        // the buffer.
        resetPeak();
        state.ResumeTiming();

        bool done = false;
        bool ok = false;
        // The counter restarts each iteration, so the reported count belongs to the last upload.
        progressCalls = 0;
        KSSDKCore::sharedInstance().uploadVideo(
            std::move(video),
            [&](std::optional<std::string> id, OptionalError) {
                done = true;
                ok = id.has_value();
            },
            [&](int) { ++progressCalls; });
        // On a 60 second timeout, ok stays false and the benchmark is skipped with an error.
        MainQueue::shared().runUntil([&] { return done; }, std::chrono::seconds(60));
        if (!ok) {
            state.SkipWithError("the upload failed");
            return;
        }
        // Keeps the largest growth seen across the iterations.
        worstGrowth = std::max(worstGrowth, statusKiB("VmHWM:") - before);
    }
    state.counters["peak_growth_KiB"] = static_cast<double>(worstGrowth);
    state.counters["progress_calls"] = progressCalls;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 11'534'335);
}
// Exactly five iterations, timed in wall-clock milliseconds, which include the time spent waiting
// on the network.
BENCHMARK(BM_VideoUpload11MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
