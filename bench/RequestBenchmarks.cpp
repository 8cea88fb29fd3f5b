// P1a and P3: the transport against raw libcurl, sequential and all at once.

#include "Benchmarks.hpp"
#include "RawHttp.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include "platform/http/HttpClient.hpp"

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

/// The baseline of the requests at once: libcurl's multi interface with the library's limit of
/// connections per host. Kept from round to round, it keeps its connections (a warm pool);
/// made anew each round, it starts cold.
class RawMulti {
public:
    RawMulti() : multi_(curl_multi_init()) {
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    }
    ~RawMulti() { curl_multi_cleanup(multi_); }
    RawMulti(const RawMulti&) = delete;
    RawMulti& operator=(const RawMulti&) = delete;

    Run run(const std::string& caBundle, const Target& to, const RawHttp::Headers& headers, int n, Failures& failures) {
        Run run;
        run.connections = 0;
        const auto start = Clock::now();
        curl_slist* list = RawHttp::headerList(headers);
        const std::string url = to.url();
        for (int i = 0; i < n; ++i) {
            CURL* easy = curl_easy_init();
            RawHttp::configure(easy, caBundle);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
            curl_multi_add_handle(multi_, easy);
        }
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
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
                curl_multi_remove_handle(multi_, message->easy_handle);
                curl_easy_cleanup(message->easy_handle);
            }
            if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        curl_slist_free_all(list);
        run.seconds = BenchContext::seconds(Clock::now() - start);
        return run;
    }

private:
    CURLM* multi_;
};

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

/// A failed request fails the row: a fast error is no figure of the request's speed.
void addRow(BenchReport& report, BenchRow row, const Failures& failures, bool countsRight, const std::string& counts) {
    row.note = counts;
    if (failures.total) row.failure = "failed requests: " + failures.text();
    if (!countsRight) row.failure = "wrong completion count: " + counts;
    report.add(std::move(row));
}

/// The failures of both sides, the baseline's marked.
Failures bothSides(const Failures& library, const Failures& raw) {
    Failures all = library;
    for (const auto& [message, count] : raw.byMessage) all.byMessage["raw: " + message] += count, all.total += count;
    return all;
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
    addRow(report, std::move(row), bothSides(library, raw), countsRight,
           std::to_string(n) + " requests x " + std::to_string(context.options.rounds) + " rounds to " + to.url());
}

// Both sides twice: cold (the library's connections closed before the round, the baseline's
// pool made anew: every round opens its connections and shakes hands again) and warm (the
// library's connections and the baseline's one pool kept from round to round). The
// connections each side opens are counted by the server, in the cold rounds.
void concurrentRequests(BenchContext& context, BenchReport& report) {
    const int n = context.count(2000, 300);
    const Target to = target(context);
    const TargetOverride pointed(to);
    const auto headers = KSRequest::paloraHeader();
    const std::string& caBundle = KSSDKCore::sharedInstance().configuration.caBundle;
    ConnectionCounter counter(context);
    const long overhead = counter.overhead();
    const std::string count = std::to_string(n);
    BenchRow cold{"P3 " + count + " at once, cold", "ms", 1.2};
    BenchRow warm{"P3 " + count + " at once, warm", "ms", 1.2};
    BenchRow connections{"P3 connections, cold", "conn", 6, true};
    Failures coldLibrary, coldRaw, warmLibrary, warmRaw;
    bool countsRight = true;
    long warmOpened = 0, warmOpenedRaw = 0;
    bool closed = true;

    RawMulti pool;  // the baseline's warm pool
    // Warm both before the first warm round: connections and TLS sessions are not measured.
    Failures ignored;
    libraryConcurrent(to, n, ignored);
    pool.run(caBundle, to, headers, n, ignored);

    for (int round = 0; round < context.options.rounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool library = (side == 0) == libraryFirst;
            // Cold: nothing kept from before, counted by the server.
            // (A request of the session's own, such as a sync pull, may still be on its way.)
            if (library)
                closed &= BenchContext::waitFor([] { return HttpClient::shared().closeIdleConnections(); },
                                                std::chrono::seconds(10));
            long before = counter.accepted();
            Run run;
            if (library) {
                run = libraryConcurrent(to, n, coldLibrary);
            } else {
                RawMulti fresh;
                run = fresh.run(caBundle, to, headers, n, coldRaw);
            }
            countsRight &= run.completed == n;
            (library ? cold.library : cold.baseline).push_back(run.seconds * 1000);
            (library ? connections.library : connections.baseline)
                .push_back(static_cast<double>(counter.accepted() - before - overhead));

            // Warm: the same side again on what it kept.
            before = counter.accepted();
            run = library ? libraryConcurrent(to, n, warmLibrary) : pool.run(caBundle, to, headers, n, warmRaw);
            countsRight &= run.completed == n;
            (library ? warm.library : warm.baseline).push_back(run.seconds * 1000);
            (library ? warmOpened : warmOpenedRaw) += counter.accepted() - before - overhead;
        }
    }
    const std::string target = count + " requests at once to " + to.url();
    addRow(report, std::move(cold), bothSides(coldLibrary, coldRaw), countsRight,
           target + "; each round on new connections (the library's closed before it, the baseline's pool new)");
    addRow(report, std::move(warm), bothSides(warmLibrary, warmRaw), countsRight,
           target +
               "; each round on the connections kept (the library's, the baseline's one pool); new connections "
               "in all warm rounds: library " +
               std::to_string(warmOpened) + ", baseline " + std::to_string(warmOpenedRaw));
    connections.note = "connections opened in a cold round, counted by the server for both sides";
    if (const auto failed = bothSides(coldLibrary, coldRaw); failed.total)
        connections.failure = "failed requests: " + failed.text();
    if (!closed) connections.failure = "the library's connections could not be closed before a cold round";
    report.add(std::move(connections));
}

}  // namespace palora::bench
