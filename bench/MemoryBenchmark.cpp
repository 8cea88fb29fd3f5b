// P5: the resident memory of a logged-in client, and whether logins and logouts leave any
// behind; also the peak growth of an 11 MB video upload (no copy of the caller's bytes). Each
// round runs in a process of its own (this program with --memory-probe), so that the figures
// are the client's alone.

#include "Benchmarks.hpp"
#include "RawHttp.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "store/KSDialogsManager.hpp"
#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <sqlite3.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace palora::bench {

namespace {

// Measures a client's memory inside a child process and reports it to the parent as one JSON line.
// memoryProbe initializes the library against a new application and a temporary data directory,
// then logs in. It samples /proc/self/status at idle, after a remote refresh and a local list of
// the seeded dialogs, around a video upload and across login/logout cycles. memoryFloorProbe
// samples a process that only makes one HTTPS request and uses an SQLite file, without the
// library. memory, in the parent, runs both probes each round through popen, parses each child's
// last output line and turns the KiB figures into report rows; a probe's failure line is copied
// into every row.
long statusKiB(const char* field) {
    // Each call reopens the file, so every sample is current; a field that is not found gives -1.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// With --maps: the resident and anonymous KiB of each mapped file (and of the unnamed
// mappings together) to stderr, largest first, to see where the resident size comes from.
void dumpMappings(const char* moment) {
    std::ifstream in("/proc/self/smaps");
    std::map<std::string, std::pair<long, long>> byName;
    std::string line, name;
    while (std::getline(in, line)) {
        // A mapping's header line starts with its hex address range, whose '-' comes before the
        // first space; every Rss: and Anonymous: line after it belongs to that mapping until the
        // next header.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode;
            fields >> range >> perms >> offset >> device >> inode;
            name.clear();
            // The path is whatever follows the inode, with leading blanks skipped; all mappings
            // without one are pooled under a single key.
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            // Sums over every mapping of the same file, such as a library's several segments, so
            // each file is listed once.
            byName[name].first += std::stol(line.substr(4));
        } else if (line.rfind("Anonymous:", 0) == 0) {
            byName[name].second += std::stol(line.substr(10));
        }
    }
    // Copied out of the map to sort by resident KiB, largest first; entries with nothing resident
    // are left out of the listing.
    std::vector<std::pair<std::string, std::pair<long, long>>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second.first > b.second.first; });
    std::fprintf(stderr, "mappings %s (KiB resident / anonymous):\n", moment);
    for (const auto& [mapping, kib] : sorted)
        if (kib.first > 0) std::fprintf(stderr, "%8ld %8ld  %s\n", kib.first, kib.second, mapping.c_str());
}

// With --maps: the resident, anonymous and peak resident KiB at a moment of the run, to stderr,
// and what the allocator holds for live blocks: a leak grows the latter, while pages given back
// earlier and touched again grow only the resident size.
void report(const char* moment) {
    std::fprintf(stderr, "%s: RSS %ld KiB, anonymous %ld KiB, peak %ld KiB", moment, statusKiB("VmRSS:"),
                 statusKiB("RssAnon:"), statusKiB("VmHWM:"));
#if defined(__GLIBC__)
    // uordblks is what the arenas hand out to live blocks and hblkhd what sits in blocks mapped on
    // their own, both in bytes.
    const struct mallinfo2 heap = ::mallinfo2();
    std::fprintf(stderr, ", allocated %zu KiB", (heap.uordblks + heap.hblkhd) / 1024);
#endif
    std::fprintf(stderr, "\n");
}

// Resets the peak to the present resident size (Linux 4.0 and later).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Hands `start` a completion to call and polls until it has been called or 60 s have passed; false
// means the time ran out.
bool waitForCompletion(const std::function<void(std::function<void()>)>& start) {
    bool done = false;
    start([&] { done = true; });
    return BenchContext::waitFor([&] { return done; }, std::chrono::seconds(60));
}

// Checked until 20 s have passed; a socket not yet created counts as not connected.
bool socketUp() {
    auto& socket = KSSyncManager::sharedInstance().webSocket;
    return BenchContext::waitFor([&] { return socket && socket->status() == SocketIOClientStatus::connected; },
                                 std::chrono::seconds(20));
}

// The reason goes out as a one-line JSON object with a "failure" key, which memory() reads as the
// probe's last line; the exit code is 1.
int fail(const std::string& why) {
    std::printf("%s\n", Json{{"failure", why}}.dump().c_str());
    return 1;
}

}  // namespace

// The child side of P5, started with --memory-probe; it prints one JSON line of KiB figures, or a
// failure line from fail().
int memoryProbe(BenchContext& context, int argc, char** argv) {
    const int dialogs = context.count(10000, 300);
    int cycles = 0;
    bool maps = false;
    // --cycles takes the next argument (atoi, so anything that is not a number gives 0 cycles);
    // --maps turns on the stderr reports.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) cycles = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--maps") == 0) maps = true;
    }
    auto& core = KSSDKCore::sharedInstance();
    const std::string key = context.useNewApp("bench-memory");
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so `directory` then holds
    // the path it created.
    std::string directory = (std::filesystem::temp_directory_path() / "palora-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) return fail("no data directory");
    // Each round's store holds the 10,000 dialogs: removed when the probe ends, however it ends.
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } dataDirectory{directory};
    // Set before initialize, so the store is opened in the new directory.
    core.configuration.dataDirectory = directory;
    // Seeds the new application with dialogs of memory-user before the client starts, so the
    // refresh below has them to fetch.
    context.service().post("/seed/dialogs", {{"app", key}, {"members", {"memory-user"}}, {"count", dialogs}});

    bool initialized = false;
    // Fails both when the callback does not come within 60 s and when it reports ok as false.
    if (!waitForCompletion([&](auto done) {
            core.initialize(key, context.appSecret, std::nullopt, [&, done](bool ok, OptionalError) {
                initialized = ok;
                done();
            });
        }) ||
        !initialized)
        return fail("initialize failed");
    const Json user = {{"id", "memory-user"}, {"user_name", "Memory"}};
    std::string loginError;
    // A login lost on its way (the local service ends its HTTP/2 connections after about a
    // thousand requests, and a POST in flight then fails) is tried once more, as an
    // application would; the count goes into the result.
    int loginRetries = 0;
    // At most two attempts. A second is made only when the first came back with an error and no
    // value, which counts as lost. An error that carries a value ends the loop as a failure.
    // Success also needs the socket to connect.
    auto logIn = [&] {
        bool ok = false;
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            bool lost = false;
            waitForCompletion([&](auto done) {
                core.loginWithUserInfo(user, [&, done](std::optional<Json> value, OptionalError error) {
                    ok = !error;
                    lost = error && !value;
                    if (error) loginError = error->localizedDescription();
                    done();
                });
            });
            if (!lost) break;
            // Counted only on the first attempt, so each login adds at most one.
            if (!ok && attempt == 0) ++loginRetries;
        }
        return ok && socketUp();
    };
    if (!logIn()) return fail("login failed");
    // Lets the main queue run its queued work for 200 ms before the idle sample.
    MainQueue::shared().runFor(std::chrono::milliseconds(200));
    const long idle = statusKiB("VmRSS:");
    const long idleAnonymous = statusKiB("RssAnon:");
    if (maps) {
        report("at idle");
        dumpMappings("at idle");
    }

    std::size_t refreshed = 0, listed = 0;
    auto& dialogsManager = KSDialogsManager::sharedInstance();
    waitForCompletion([&](auto done) {
        dialogsManager.fetchRemoteDialogs([&, done](std::optional<Json> list, OptionalError) {
            // A missing or non-array answer counts as 0, which then fails the count check below.
            refreshed = list && list->is_array() ? list->size() : 0;
            if (maps) report("in the refresh's completion");
            done();
        });
    });
    if (maps) report("after the refresh");
    waitForCompletion([&](auto done) {
        dialogsManager.fetchLocalDialogs([&, done](std::optional<Json> list, OptionalError) {
            listed = list && list->is_array() ? list->size() : 0;
            if (maps) report("in the local list's completion");
            done();
        });
    });
    // VmHWM here is the peak since the process began; the peak is reset only later, for the
    // upload.
    const long peak = statusKiB("VmHWM:");
    const long afterList = statusKiB("VmRSS:");
    // The process's own memory: the resident size less the pages of the shared libraries.
    const long afterListAnonymous = statusKiB("RssAnon:");
    if (maps) {
        report("after the local list");
        dumpMappings("after the refresh and the local list");
        // A local list's memory is given back once the client has been quiet for a moment.
        MainQueue::shared().runFor(std::chrono::milliseconds(2500));
        report("2.5 s after the local list");
    }
    // Both counts must equal the seeded number, or the figures would be those of a smaller list.
    if (refreshed != static_cast<std::size_t>(dialogs) || listed != static_cast<std::size_t>(dialogs))
        return fail("dialogs: refreshed " + std::to_string(refreshed) + ", listed " + std::to_string(listed));

    // The upload: the caller's 11 MB are made before the peak is reset.
    Bytes video(11'534'335);
    // Every byte is written, so all pages of the buffer are resident before beforeUpload is read;
    // each value is its index times 31, modulo 256.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 31);
    const long beforeUpload = statusKiB("VmRSS:");
    // From here VmHWM starts at the present RSS, which already includes the buffer, so the
    // difference below is only what the upload adds.
    resetPeak();
    bool uploaded = false;
    int progressCalls = 0;
    waitForCompletion([&](auto done) {
        // The buffer is moved in; the progress callback only counts its calls.
        core.uploadVideo(
            std::move(video),
            [&, done](std::optional<std::string> id, OptionalError) {
                uploaded = id.has_value();
                done();
            },
            [&](int) { ++progressCalls; });
    });
    // The peak during the upload less the RSS just before it.
    const long uploadGrowth = statusKiB("VmHWM:") - beforeUpload;
    if (!uploaded) return fail("the upload failed");

    // The growth runs from the RSS at a tenth of the cycles to the RSS after the last one: with
    // 1000 cycles, the RSS after cycle 999 less the RSS before the logout of cycle 100. With no
    // cycles it stays 0.
    long cycleGrowth = 0;
    for (int i = 0; i < cycles; ++i) {
        static long settled = 0;
        // Sampled at the start of iteration cycles/10, before that iteration's logout; with fewer
        // than 10 cycles that is iteration 0.
        if (i == cycles / 10) settled = statusKiB("VmRSS:");
        bool out = false;
        waitForCompletion([&](auto done) {
            core.logout([&, done](OptionalError error) {
                out = !error;
                done();
            });
        });
        // The message gives the last login error recorded in the run, or the socket when none was
        // ever recorded.
        if (!out || !logIn())
            return fail("login/logout cycle " + std::to_string(i) + " failed" +
                        (loginError.empty() ? ": the socket did not connect" : ": " + loginError));
        if (i == cycles - 1) cycleGrowth = statusKiB("VmRSS:") - settled;
        // With --maps, a report every 100 cycles shows whether the allocated figure grows or only
        // the resident size.
        if (maps && (i + 1) % 100 == 0) report(("after " + std::to_string(i + 1) + " login/logout cycles").c_str());
    }
    // The process's last stdout line, the one memory() parses; every figure is in KiB.
    std::printf("%s\n", Json{{"idleKiB", idle},
                             {"idleAnonymousKiB", idleAnonymous},
                             {"afterListAnonymousKiB", afterListAnonymous},
                             {"peakKiB", peak},
                             {"afterListKiB", afterList},
                             {"uploadGrowthKiB", uploadGrowth},
                             {"progressCalls", progressCalls},
                             {"loginRetries", loginRetries},
                             {"cycles", cycles},
                             {"cycleGrowthKiB", cycleGrowth}}
                            .dump()
                            .c_str());
    return 0;
}

// The child side of the baseline, started with --memory-floor-probe: this program's memory when it
// uses libcurl and SQLite without the library.
int memoryFloorProbe(BenchContext& context) {
    auto& service = context.service();
    std::string directory = (std::filesystem::temp_directory_path() / "palora-bench-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) return fail("no data directory");
    long status = 0;
    {
        // The handle lives only in this block, so it is cleaned up before the sample; a status of
        // 0 means no HTTP response came.
        RawHttp http(service.caFile());
        status = http.perform("GET", service.baseURL() + "v3/bench", {}).status;
    }
    sqlite3* db = nullptr;
    // Opens a file in the temporary directory and runs WAL mode, a table, an index, an insert and
    // a query, so SQLite's pages are in use when the sample is taken.
    const bool stored =
        sqlite3_open((directory + "/floor.sqlite").c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; CREATE TABLE t (k TEXT, v TEXT); CREATE INDEX t_k ON t (k);"
                     "INSERT INTO t VALUES ('a', 'b'); SELECT * FROM t WHERE k = 'a';",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    ::usleep(200'000);
    // Sampled after a 200 ms pause with the database still open; it is closed only afterwards.
    const long floor = statusKiB("VmRSS:");
    const long floorAnonymous = statusKiB("RssAnon:");
    sqlite3_close(db);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    // Checked after the cleanup, so the directory is removed in every case.
    if (status == 0) return fail("the HTTPS request failed");
    if (!stored) return fail("the SQLite file could not be used");
    std::printf("%s\n", Json{{"floorKiB", floor}, {"floorAnonymousKiB", floorAnonymous}}.dump().c_str());
    return 0;
}

// The parent side of P5: each round runs the floor probe and the memory probe as child processes
// and records their figures; only the first round runs the login/logout cycles.
void memory(BenchContext& context, BenchReport& report) {
    BenchRow idle{"P5 idle RSS", "MiB", 12, true};
    BenchRow peak{"P5 peak RSS", "MiB", 20, true};
    BenchRow idleAnonymous{"P5 idle anonymous", "MiB", 12, true};
    BenchRow listAnonymous{"P5 after list anon", "MiB", 20, true};
    BenchRow cycles{"P5 login/logout growth", "KiB", 512, true};
    BenchRow upload{"11 MB upload growth", "KiB", 1024, true};
    const int cycleCount = context.count(1000, 20);
    std::string failure;
    // Runs this program with `arguments`; its last line is the result (the library may log
    // before it). None, with `failure` set, when the probe failed.
    auto probe = [&](const std::string& arguments) -> std::optional<Json> {
        // The program's own path in single quotes, so spaces in it survive the shell.
        const std::string command = "'" + context.options.self + "' " + arguments;
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        while (std::size_t n = pipe ? std::fread(buffer, 1, sizeof buffer, pipe) : 0) output.append(buffer, n);
        const int status = pipe ? ::pclose(pipe) : -1;
        // Searching from the second-to-last character skips the output's final newline: for
        // "log\n{...}\n" the last line starts after the first newline; with no newline before it,
        // the whole output is parsed.
        auto line = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
        // Parsed without exceptions: text that is not JSON gives a discarded value, which is not
        // an object and so counts as a failure.
        Json result = Json::parse(line == std::string::npos ? output : output.substr(line + 1), nullptr, false);
        if (status == 0 && result.is_object() && !result.contains("failure")) return result;
        // The child's own reason when it printed one, otherwise a generic one; setting it also
        // stops the rounds.
        failure = result.is_object() ? result.value("failure", "the probe failed") : "the probe failed";
        return std::nullopt;
    };
    // Stops at the first failure, so the rows hold only the rounds that succeeded.
    for (int round = 0; round < context.options.rounds && failure.empty(); ++round) {
        auto floor = probe("--memory-floor-probe");
        if (!floor) break;
        // KiB over 1024 gives MiB, the unit of these rows: 12288 KiB is 12 MiB; the upload and
        // cycle figures stay in KiB.
        idle.baseline.push_back(floor->value("floorKiB", 0.0) / 1024);
        auto measured = probe(std::string("--memory-probe") + (context.options.shortMode ? " --short" : "") +
                              " --cycles " + std::to_string(round == 0 ? cycleCount : 0));
        if (!measured) break;
        const Json& result = *measured;
        idle.library.push_back(result.value("idleKiB", 0.0) / 1024);
        peak.library.push_back(result.value("peakKiB", 0.0) / 1024);
        idleAnonymous.library.push_back(result.value("idleAnonymousKiB", 0.0) / 1024);
        listAnonymous.library.push_back(result.value("afterListAnonymousKiB", 0.0) / 1024);
        upload.library.push_back(result.value("uploadGrowthKiB", 0.0));
        if (round == 0) {
            cycles.library.push_back(result.value("cycleGrowthKiB", 0.0));
            cycles.note = "RSS after " + std::to_string(cycleCount) + " login/logout cycles less RSS after " +
                          std::to_string(cycleCount / 10) + "; logins lost on their way and tried again: " +
                          std::to_string(result.value("loginRetries", 0));
        }
        // Overwritten each round, so the note shows the last round's count.
        upload.note = std::to_string(result.value("progressCalls", 0)) + " progress calls";
    }
    idle.note =
        "baseline: this program making one HTTPS request with libcurl and using an SQLite file, without the "
        "library (what the libraries it stands on hold by themselves)";
    peak.note =
        "logged in, socket up, after a refresh of the dialogs and the local list; RSS counts the shared "
        "libraries' pages too (libcrypto, libstdc++, libc, SQLite...), the anonymous rows only the process's own";
    listAnonymous.note =
        "as the local list's completion returns; the library gives that memory back once no other large "
        "list came for 2 s (--maps shows the figure then)";
    // A failure goes into every row; each row is moved into the report and not used after.
    for (auto* row : {&idle, &peak, &idleAnonymous, &listAnonymous, &cycles, &upload}) {
        if (!failure.empty()) row->failure = failure;
        report.add(std::move(*row));
    }
}

}  // namespace palora::bench
