#pragma once

#include "BenchReport.hpp"
#include "support/DevService.hpp"

#include <PaloraCore/Json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace palora::bench {

struct BenchOptions {
    /// A few hundred requests and a small backlog: checks that everything runs and counts.
    bool shortMode = false;
    int rounds = 3;
    /// Runs only the benchmarks whose name starts with one of these (comma-separated).
    std::string only;
    /// The fixed-answer HTTP/2 server for the request benchmarks ("" = the local service).
    std::string fixedServerURL;
    std::string fixedServerStatusURL;
    std::string node = "node";
    std::string nodeClientScript;
    /// This program, for the measurements that need a process of their own.
    std::string self;
};

/// What every benchmark needs: the options, the local service and the library pointed at it.
class BenchContext {
public:
    explicit BenchContext(BenchOptions chosen) : options(std::move(chosen)) {}

    BenchOptions options;

    test::DevService& service() { return test::DevService::instance(); }
    /// The full count, or the short mode's.
    int count(int full, int brief) const { return options.shortMode ? brief : full; }
    bool selected(const std::string& name) const;

    /// Registers a new application on the service and points the library at it.
    std::string useNewApp(const std::string& prefix);
    /// POST "/login" through the library; keeps the token and user ID as login does. Returns
    /// the token, or none.
    std::optional<std::string> logIn(const std::string& userID, bool keep = true);
    /// Runs the main queue until `done` holds.
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120));
    static double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
    static double cpuSeconds();

    std::string appKey;
    std::string appSecret;
};

}  // namespace palora::bench
