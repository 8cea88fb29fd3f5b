// P1a and P3: the transport against raw libcurl, sequential and all at once.

#include "Benchmarks.hpp"
#include "RawHttp.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include <curl/curl.h>

#include <map>

namespace palora::bench {

namespace {

using Clock = std::chrono::steady_clock;

/// Where the request benchmarks send: the fixed-answer server when there is one, otherwise a
/// cheap request of the local service.
struct Target {
    std::string baseURL;  // as the library's baseURLOverride
    std::string path;     // below /v3
    std::string url() const { return baseURL + KSRequest::apiVersion + path; }
};

Target target(BenchContext& context) {
    if (!context.options.fixedServerURL.empty()) return {context.options.fixedServerURL, "/bench"};
    return {context.service().baseURL(), "/users/bench-a"};
}

/// Failures by message, for the note.
struct Failures {
    std::map<std::string, int> byMessage;
    int total = 0;
    void add(const std::string& message) {
        ++byMessage[message];
        ++total;
    }
    std::string text() const {
        std::string out;
        for (const auto& [message, n] : byMessage)
            out += (out.empty() ? "" : "; ") + std::to_string(n) + "x " + message;
        return out;
    }
};

struct Run {
    double seconds = 0;
    int completed = 0;
    long connections = -1;
};

Run librarySequential(const Target& to, int n, Failures& failures) {
    Run run;
    const auto start = Clock::now();
    std::function<void()> next = [&] {
        KSRequest::startRequest("GET", to.path, false, std::nullopt, std::nullopt,
                                [&](std::optional<Json>, OptionalError error) {
                                    if (error) failures.add(error->localizedDescription());
                                    if (++run.completed < n) next();
                                });
    };
    next();
    BenchContext::waitFor([&] { return run.completed == n; });
    run.seconds = BenchContext::seconds(Clock::now() - start);
    return run;
}

Run rawSequential(RawHttp& http, const Target& to, const RawHttp::Headers& headers, int n, Failures& failures) {
    Run run;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto response = http.perform("GET", to.url(), headers);
        if (!response.error.empty() || response.status != 200)
            failures.add(response.error.empty() ? "HTTP " + std::to_string(response.status) : response.error);
        ++run.completed;
    }
    run.seconds = BenchContext::seconds(Clock::now() - start);
    return run;
}

Run libraryConcurrent(const Target& to, int n, Failures& failures) {
    Run run;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        KSRequest::startRequest("GET", to.path, false, std::nullopt, std::nullopt,
                                [&](std::optional<Json>, OptionalError error) {
                                    if (error) failures.add(error->localizedDescription());
                                    ++run.completed;
                                });
    BenchContext::waitFor([&] { return run.completed == n; });
    run.seconds = BenchContext::seconds(Clock::now() - start);
    return run;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

Run rawConcurrent(const std::string& caBundle, const Target& to, const RawHttp::Headers& headers, int n,
                  Failures& failures) {
    Run run;
    run.connections = 0;
    const auto start = Clock::now();
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    curl_slist* list = RawHttp::headerList(headers);
    const std::string url = to.url();
    for (int i = 0; i < n; ++i) {
        CURL* easy = curl_easy_init();
        RawHttp::configure(easy, caBundle);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        curl_multi_add_handle(multi, easy);
    }
    int running = 1;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            long status = 0, opened = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(message->easy_handle, CURLINFO_NUM_CONNECTS, &opened);
            run.connections += opened;
            if (message->data.result != CURLE_OK)
                failures.add(curl_easy_strerror(message->data.result));
            else if (status != 200)
                failures.add("HTTP " + std::to_string(status));
            ++run.completed;
            curl_multi_remove_handle(multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
        }
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(list);
    run.seconds = BenchContext::seconds(Clock::now() - start);
    return run;
}

/// Connections the server accepted so far: nginx's status page, or the local service's count.
class ConnectionCounter {
public:
    explicit ConnectionCounter(BenchContext& context) : context_(context), http_(context.service().caFile()) {}
    long accepted() {
        if (context_.options.fixedServerStatusURL.empty())
            return context_.service().get("/stats").value("restConnections", 0L);
        // "Active connections: N \nserver accepts handled requests\n A H R \n..."
        auto body = http_.perform("GET", context_.options.fixedServerStatusURL, {}).body;
        auto line = body.find('\n', body.find("accepts"));
        return line == std::string::npos ? -1 : std::atol(body.c_str() + line + 1);
    }
    /// What reading the count itself adds.
    long overhead() {
        long first = accepted();
        return accepted() - first;
    }

private:
    BenchContext& context_;
    RawHttp http_;
};

/// Points the library's REST requests at a benchmark's target for as long as it lives.
class TargetOverride {
public:
    explicit TargetOverride(const Target& to) : own_(configuration().baseURLOverride) {
        configuration().baseURLOverride = to.baseURL;
    }
    ~TargetOverride() { configuration().baseURLOverride = own_; }
    TargetOverride(const TargetOverride&) = delete;
    TargetOverride& operator=(const TargetOverride&) = delete;

private:
    static Configuration& configuration() { return KSSDKCore::sharedInstance().configuration; }
    std::string own_;
};

void addRow(BenchReport& report, BenchRow row, const Failures& failures, bool countsRight, const std::string& counts) {
    row.note = counts + (failures.total ? "; failed requests: " + failures.text() : "");
    if (!countsRight) row.failure = "wrong completion count: " + counts;
    report.add(std::move(row));
}

}  // namespace

void sequentialRequests(BenchContext& context, BenchReport& report) {
    const int n = context.count(2000, 200);
    const Target to = target(context);
    const TargetOverride pointed(to);
    RawHttp http(KSSDKCore::sharedInstance().configuration.caBundle);
    const auto headers = KSRequest::paloraHeader();
    BenchRow row{"P1a sequential GET", "ms", 1.15};
    Failures library, raw;
    bool countsRight = true;
    // Warm both: TLS sessions and connections are not what is measured.
    librarySequential(to, 10, library);
    rawSequential(http, to, headers, 10, raw);
    library = raw = Failures();
    for (int round = 0; round < context.options.rounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == libraryFirst) {
                auto run = librarySequential(to, n, library);
                countsRight &= run.completed == n;
                row.library.push_back(run.seconds * 1000);
            } else {
                auto run = rawSequential(http, to, headers, n, raw);
                countsRight &= run.completed == n;
                row.baseline.push_back(run.seconds * 1000);
            }
        }
    }
    Failures all = library;
    for (const auto& [message, count] : raw.byMessage) all.byMessage["raw: " + message] += count, all.total += count;
    addRow(report, std::move(row), all, countsRight,
           std::to_string(n) + " requests x " + std::to_string(context.options.rounds) + " rounds to " + to.url());
}

void concurrentRequests(BenchContext& context, BenchReport& report) {
    const int n = context.count(2000, 300);
    const Target to = target(context);
    const TargetOverride pointed(to);
    const auto headers = KSRequest::paloraHeader();
    ConnectionCounter counter(context);
    const long overhead = counter.overhead();
    BenchRow row{"P3 2000 at once", "ms", 1.2};
    BenchRow connections{"P3 connections", "conn", 6, true};
    Failures library, raw;
    bool countsRight = true;
    for (int round = 0; round < context.options.rounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const long before = counter.accepted();
            if ((side == 0) == libraryFirst) {
                auto run = libraryConcurrent(to, n, library);
                countsRight &= run.completed == n;
                row.library.push_back(run.seconds * 1000);
                connections.library.push_back(static_cast<double>(counter.accepted() - before - overhead));
            } else {
                auto run = rawConcurrent(KSSDKCore::sharedInstance().configuration.caBundle, to, headers, n, raw);
                countsRight &= run.completed == n;
                row.baseline.push_back(run.seconds * 1000);
                connections.baseline.push_back(static_cast<double>(run.connections));
            }
        }
    }
    Failures all = library;
    for (const auto& [message, count] : raw.byMessage) all.byMessage["raw: " + message] += count, all.total += count;
    row.benchmark = "P3 " + std::to_string(n) + " at once";
    addRow(report, std::move(row), all, countsRight, std::to_string(n) + " requests at once to " + to.url());
    connections.note =
        "connections opened per round (the library's counted by the server, the baseline's by libcurl; "
        "the library keeps connections open between rounds)";
    report.add(std::move(connections));
}

}  // namespace palora::bench
