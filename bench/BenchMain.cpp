// The benchmark command: each benchmark as the library against its raw baseline in the same
// run, alternating rounds; prints one table and writes it as JSON. bench/run.sh (through
// scripts/bench.sh) starts the peers; --short is the test suite's smoke run.

#include "BenchSyncDelegate.hpp"
#include "Benchmarks.hpp"
#include "platform/socketio/SocketIOClient.hpp"
#include "store/KSCoreDataManager.hpp"
#include "sync/KSSyncManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace palora;
using namespace palora::bench;

namespace {

// Returns the 1, 5 and 15 minute load averages as text, taken before and after the run so that a
// loaded machine shows in the report. If the file cannot be read, the fields stay empty and the
// result is just two spaces.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Exit code 2 is what main returns for any argument it does not know.
int usage() {
    std::fprintf(
        stderr,
        "usage: palora_bench [--short] [--rounds N] [--only PREFIX] [--json FILE]\n"
        "                    [--fixed-server BASE_URL --fixed-status URL] [--node PATH] [--node-client SCRIPT]\n");
    return 2;
}

/// The session the sync and store benchmarks share: user "bench-a" logged in, the store open,
/// the socket up.
bool startSession(BenchContext& context, const std::shared_ptr<BenchSyncDelegate>& delegate) {
    // The order matters: a fresh application first, then a new temporary data directory, then the
    // store opened before any login.
    auto& core = KSSDKCore::sharedInstance();
    context.useNewApp("bench");
    std::string directory = (std::filesystem::temp_directory_path() / "palora-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in the string's buffer, so afterwards directory names
    // the created directory.
    if (::mkdtemp(directory.data()) == nullptr) return false;
    core.configuration.dataDirectory = directory;
    bool opened = false, done = false;
    KSCoreDataManager::sharedInstance().initialize([&](bool ok, OptionalError) {
        opened = ok;
        done = true;
    });
    // Fails on a 20 second timeout, or when the store reports that it could not open.
    if (!BenchContext::waitFor([&] { return done; }, std::chrono::seconds(20)) || !opened) return false;
    // bench-b only gets a token (keep=false). bench-a is logged in last and kept, so the session
    // belongs to bench-a.
    if (!context.logIn("bench-b", /*keep=*/false) || !context.logIn("bench-a")) return false;
    // The delegate is installed before syncing starts, so everything the sync delivers reaches the
    // counting delegate.
    core.syncDelegate = delegate;
    auto& manager = KSSyncManager::sharedInstance();
    manager.initializeSyncing();
    // Succeeds only if the manager created a socket. It then waits, up to the default 120 seconds,
    // until the socket is connected and no message pull is still running.
    return manager.webSocket && BenchContext::waitFor([&] {
               return manager.webSocket->status() == SocketIOClientStatus::connected &&
                      !manager.isMessagePullInFlight();
           });
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    std::string jsonFile;
    // Either probe flag makes this process run as one of the memory benchmark's child processes
    // instead of running the suite.
    bool probe = false, floorProbe = false;
    // The value of --cycles is consumed so that it is not taken for an argument. Both --cycles and
    // --maps stay in argv, which is handed whole to memoryProbe.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value() takes the next argument, or gives "" when none is left. For --rounds, atoi of ""
        // or of junk gives 0, and std::max raises that to 1.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--short")
            options.shortMode = true;
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--only")
            options.only = value();
        else if (arg == "--json")
            jsonFile = value();
        else if (arg == "--fixed-server")
            options.fixedServerURL = value();
        else if (arg == "--fixed-status")
            options.fixedServerStatusURL = value();
        else if (arg == "--node")
            options.node = value();
        else if (arg == "--node-client")
            options.nodeClientScript = value();
        else if (arg == "--memory-probe")
            probe = true;
        else if (arg == "--memory-floor-probe")
            floorProbe = true;
        else if (arg == "--cycles")
            value();
        else if (arg == "--maps")
            continue;  // the memory probe's
        else
            return usage();
    }
    // The path of this executable (Linux /proc), kept so measurements can start it again as a
    // separate process.
    options.self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The default Node client script is looked up under the source tree whose path is given at
    // build time as PALORA_SOURCE_DIR.
    if (options.nodeClientScript.empty())
        options.nodeClientScript =
            (std::filesystem::path(PALORA_SOURCE_DIR) / "bench/node/socketio-client-bench.js").string();
    BenchContext context(options);
    // The probe modes return before any session is started, so the child processes never log in
    // here.
    if (probe) return memoryProbe(context, argc, argv);
    if (floorProbe) return memoryFloorProbe(context);

    const std::string loadBefore = loadAverage();
    BenchReport report;
    auto delegate = std::make_shared<BenchSyncDelegate>();
    // Every benchmark below runs inside this one session. Without it nothing runs and the exit
    // code is 1.
    if (!startSession(context, delegate)) {
        std::fprintf(stderr, "palora_bench: the session could not start (is the local service running?)\n");
        return 1;
    }
    struct Entry {
        const char* name;
        void (*run)(BenchContext&, BenchReport&);
    };
    // Benchmarks run in this fixed order. For each entry the filter is checked against the entry's
    // short name, and the entry adds its own rows to the report.
    for (const Entry& entry :
         {Entry{"P1a", sequentialRequests}, Entry{"P3", concurrentRequests}, Entry{"P1b", syncCatchUp},
          Entry{"P6", messageLatency}, Entry{"P4", dialogStore}, Entry{"P2", socketEvents}, Entry{"P5", memory}}) {
        if (!context.selected(entry.name)) continue;
        std::fprintf(stderr, "running %s\n", entry.name);
        entry.run(context, report);
    }
    const std::string loadAfter = loadAverage();
    std::printf("load average before: %s, after: %s; %d rounds%s\n", loadBefore.c_str(), loadAfter.c_str(),
                options.rounds, options.shortMode ? " (short mode)" : "");
    report.print();
    if (!jsonFile.empty()) {
        // A UTC timestamp in ISO 8601 form with a Z suffix. Its 20 characters plus the terminator
        // fit the 32-byte buffer.
        std::time_t now = std::time(nullptr);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        // These run-wide fields form the top level of the JSON, and toJSON adds the rows beside
        // them. requestServer only records whether a fixed server URL was given.
        Json json = report.toJSON({{"date", date},
                                   {"loadAverageBefore", loadBefore},
                                   {"loadAverageAfter", loadAfter},
                                   {"rounds", options.rounds},
                                   {"short", options.shortMode},
                                   {"requestServer", options.fixedServerURL.empty() ? "local service" : "nginx"}});
        // dump(2) writes the JSON indented by two spaces.
        std::ofstream(jsonFile) << json.dump(2) << "\n";
        std::printf("JSON: %s\n", jsonFile.c_str());
    }
    // Exits 0 whenever no row failed. A goal that is not met still exits 0, because allCompleted
    // looks only at failures.
    return report.allCompleted() ? 0 : 1;
}
