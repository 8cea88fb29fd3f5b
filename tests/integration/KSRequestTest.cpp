/*
 * Integration tests for KSRequest's transport against the local service: how each answer maps to a
 * value or a PaloraError, which headers are sent, how methods and parameters are encoded, TLS
 * checks on the certificate and the URL scheme, header values with line breaks, response size
 * limits, connection reuse and how transfers make progress on the main queue. Transport::send
 * starts one request and waits on the main queue for its completion; tests then read what the
 * service recorded for the app. PlainListener is a bare TCP listener used to show that nothing
 * reaches a plain-HTTP port.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "diagnostics/KSLoggingManager.hpp"
#include "platform/http/HttpClient.hpp"
#include "support/DevService.hpp"
#include "support/RestResult.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <set>
#include <thread>

using namespace palora;
using namespace palora::test;

namespace {

// A plain TCP listener on loopback, as a server without TLS: it counts the connections and
// bytes that reach it and answers whatever request comes with a JSON 200, so a client that
// spoke plain HTTP to it would get an answer. stop() also takes in the connections and bytes
// still waiting in the kernel: a client's connect and write are done once they returned.
class PlainListener {
public:
    // On any failed step the constructor returns with port_ at 0 and no thread, which callers
    // check through port(); binding to port 0 lets the kernel choose one, and getsockname reads it
    // back.
    PlainListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(wake_) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // The serving thread starts only after every descriptor is ready.
        thread_ = std::thread([this] { serve(); });
    }
    // stop() joins the thread before the descriptors close, so serve never polls a closed one.
    ~PlainListener() {
        stop();
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    int port() const { return port_; }
    // Writes one byte to the pipe to wake the poll, then joins; a second call does nothing, as the
    // thread is no longer joinable.
    void stop() {
        if (!thread_.joinable()) return;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
    }
    int connections() const { return connections_.load(); }
    long bytes() const { return bytes_.load(); }

private:
    // Accepts and answers one connection at a time until the wake pipe becomes readable, then
    // takes, without waiting, the connections still queued in the backlog, so a connect that
    // completed just before stop() is still counted.
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A failed poll, such as an interrupted one, is retried.
            if (::poll(fds, 2, -1) < 0) continue;
            // The wake pipe wins over a pending connection; the drain loop below still takes that
            // connection.
            if (fds[1].revents != 0) break;
            if (int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); connection >= 0)
                answer(connection, 2000);
        }
        // The listener is non-blocking, so accept4 fails once the backlog is empty and ends the
        // loop; the wait of 0 reads only bytes already in the kernel.
        for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            answer(connection, 0);
    }
    // Reads up to the end of the request's head (or for `waitMs` without data), then answers.
    void answer(int connection, int waitMs) {
        // Counted before reading, so a connection that sends nothing still counts.
        ++connections_;
        std::string head;
        char buffer[4096];
        pollfd readable{connection, POLLIN, 0};
        // Stops at the blank line that ends the head, at end of stream, or after waitMs with no
        // data; a body after the head is not read.
        while (head.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, waitMs) > 0) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes_ += n;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Content-Length 15 is the length of {"plain": true}; sizeof reply - 1 leaves out the
        // terminating NUL.
        static constexpr char reply[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
            "{\"plain\": true}";
        (void)!::write(connection, reply, sizeof reply - 1);
        ::close(connection);
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    // Atomic because the serving thread writes them while the test thread reads them.
    std::atomic<int> connections_{0};
    std::atomic<long> bytes_{0};
};

struct Transport : ServiceTest {
    // Starts one request through KSRequest and waits for its completion, so each call returns a
    // finished result; jsonBodyFlag and body go straight to startRequest.
    RestResult send(const std::string& method, const std::string& path, std::optional<Json> parameters = std::nullopt,
                    bool jsonBodyFlag = false, std::optional<Json> body = std::nullopt) {
        RestResult result;
        KSRequest::startRequest(method, path, jsonBodyFlag, std::move(parameters), std::move(body),
                                result.completion());
        EXPECT_TRUE(waitFor([&] { return result.done(); })) << method << " " << path;
        return result;
    }
    // Returns the newest recorded request to path, failing the expectation and returning null when
    // there is none.
    Json lastRequest(const std::string& path) {
        auto records = service().requests(appKey, path);
        EXPECT_FALSE(records.empty()) << path;
        return records.empty() ? Json() : records.back();
    }
    // Logs a user in on the service and keeps the token as the session does.
    std::string login(const std::string& userID) {
        auto result = send("POST", "/login", Json{{"id", userID}, {"user_name", "User " + userID}});
        EXPECT_FALSE(result.error) << result.error->localizedDescription();
        auto token = result.value->at("token").get<std::string>();
        KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(token);
        return token;
    }
};

}  // namespace

TEST_F(Transport, ResponseTable) {
    // A row pairs a scripted answer with the expected value and error code; no code means no
    // error, and a description of "*" only demands a non-empty text.
    struct Row {
        Json answer;
        std::optional<Json> value;
        std::optional<long long> code;
        std::string description;
        std::string reason;
    };
    const Json serviceError = {{"error", {{"code", 30001}, {"reason", "User not found"}}}};
    // An error object with a numeric code and a reason passes through as the service's error under
    // status 200 or 500, while a string code or a missing reason gives 90500 with "Server error".
    // A string error keeps its text as the description. An error that is a number or null is no
    // error. Any JSON body is a value whatever the status. A body that fails to parse, an empty
    // one, a number out of range, nesting 100000 deep or a dropped connection gives 90500 and no
    // value.
    const std::vector<Row> rows = {
        {{{"status", 200}, {"json", {{"a", 1}}}}, Json{{"a", 1}}, std::nullopt, "", ""},
        {{{"status", 500}, {"json", serviceError}}, serviceError, 30001, "User not found", "User not found"},
        {{{"status", 200}, {"json", {{"error", {{"code", "7"}, {"reason", "r"}}}}}},
         Json{{"error", {{"code", "7"}, {"reason", "r"}}}},
         90500,
         "Server error",
         "Server error"},
        {{{"status", 200}, {"json", {{"error", {{"code", 7}}}}}},
         Json{{"error", {{"code", 7}}}},
         90500,
         "Server error",
         "Server error"},
        {{{"status", 200}, {"json", {{"error", "boom"}}}}, Json{{"error", "boom"}}, 90500, "boom", "Server error"},
        {{{"status", 200}, {"json", {{"error", 5}}}}, Json{{"error", 5}}, std::nullopt, "", ""},
        {{{"status", 200}, {"json", {{"error", nullptr}}}}, Json{{"error", nullptr}}, std::nullopt, "", ""},
        {{{"status", 200}, {"json", {1, 2}}}, Json{1, 2}, std::nullopt, "", ""},
        {{{"status", 200}, {"body", "\"text\""}, {"contentType", "application/json"}},
         Json("text"),
         std::nullopt,
         "",
         ""},
        {{{"status", 404}, {"body", "42"}}, Json(42), std::nullopt, "", ""},
        {{{"status", 200}, {"body", "<html>not json</html>"}, {"contentType", "text/html"}},
         std::nullopt,
         90500,
         "*",
         "Server error"},
        {{{"status", 200}, {"body", ""}}, std::nullopt, 90500, "*", "Server error"},
        {{{"status", 200}, {"body", R"({"n": 1e400})"}, {"contentType", "application/json"}},
         std::nullopt,
         90500,
         "*",
         "Server error"},
        {{{"status", 200}, {"body", std::string(100000, '[') + std::string(100000, ']')}},
         std::nullopt,
         90500,
         "*",
         "Server error"},
        {{{"drop", true}}, std::nullopt, 90500, "*", "Server error"},
    };
    // Each row with an error adds one log record and rows without one add none, so the count is
    // checked after every row.
    std::size_t expectedLogs = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer.dump().substr(0, 80));
        service().script(appKey, "/api/v3/probe", Json::array({row.answer}));
        auto result = send("GET", "/probe");
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.value, row.value);
        ASSERT_EQ(result.error.has_value(), row.code.has_value());
        if (row.code) {
            ++expectedLogs;
            EXPECT_EQ(result.error->domain(), "PaloraError");
            EXPECT_EQ(result.error->code(), *row.code);
            if (row.description == "*") {
                EXPECT_FALSE(result.error->localizedDescription().empty());
            } else {
                EXPECT_EQ(result.error->localizedDescription(), row.description);
            }
            EXPECT_EQ(result.error->localizedFailureReason(), row.reason);
        }
        EXPECT_EQ(KSLoggingManager::sharedInstance().logItems().size(), expectedLogs);
    }
    // The last record comes from the dropped connection and names the full URL under the base.
    const auto& last = *KSLoggingManager::sharedInstance().logItems().back();
    EXPECT_EQ(last.httpMethod, "GET");
    EXPECT_EQ(last.httpPath, service().baseURL() + "v3/probe");
    EXPECT_EQ(last.logLevel, 3);
}

TEST_F(Transport, HeaderSetLoggedOutHasExactlyTheListedEntries) {
    auto& core = KSSDKCore::sharedInstance();
    core.initialize(appKey, appSecret, "ui-1.2");
    // paloraHeader gives the names in its own case; the service's record below has them in
    // lowercase.
    auto headers = KSRequest::paloraHeader();
    std::set<std::string> names;
    for (const auto& [name, value] : headers) names.insert(name);
    // Logged out, there is no TOKEN entry: exactly these six names.
    EXPECT_EQ(names, (std::set<std::string>{"Authorization", "APP_ID", "Device-ID", "Core-Version", "Ui-Version",
                                            "Content-Encoding"}));
    EXPECT_EQ(headers["APP_ID"], appKey);
    EXPECT_EQ(headers["Device-ID"], KSUtility::deviceID());
    EXPECT_EQ(headers["Content-Encoding"], "gzip");

    auto result = send("POST", "/login", Json{{"id", "u1"}});
    EXPECT_FALSE(result.error);
    auto wire = lastRequest("/api/v3/login")["headers"];
    EXPECT_FALSE(wire.contains("token"));
    EXPECT_EQ(wire["app_id"], appKey);
    EXPECT_EQ(wire["ui-version"], "ui-1.2");
    EXPECT_EQ(wire["core-version"], *core.coreVersion);
    EXPECT_EQ(wire["content-encoding"], "gzip");
}

TEST_F(Transport, ServiceAcceptsTheLoggedInTokenAndRefusesAnotherSecret) {
    const std::string token = login("u2");
    auto accepted = send("PUT", "/users/u2", Json{{"user_name", "Renamed"}});
    EXPECT_FALSE(accepted.error) << accepted.error->localizedDescription();
    auto wire = lastRequest("/api/v3/users/u2")["headers"];
    EXPECT_EQ(wire["token"], token);
    // Once logged in, paloraHeader carries the TOKEN entry.
    EXPECT_EQ(KSRequest::paloraHeader().count("TOKEN"), 1u);

    // With another secret, the service refuses the signed request with its own error, and the
    // answer's JSON still comes as the value.
    KSSDKCore::sharedInstance().applicationSecret = "not-the-secret";
    auto refused = send("PUT", "/users/u2", Json{{"user_name", "Again"}});
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->code(), 90500);  // the service's own code and reason
    EXPECT_TRUE(refused.value && refused.value->contains("error"));
}

TEST_F(Transport, MethodTextsOutsideTheFourBecomeGET) {
    // Only the exact uppercase GET, POST, PUT and DELETE keep their method; lowercase, mixed case,
    // other verbs and the empty text go out as GET.
    for (const char* method : {"get", "PATCH", "Post", ""}) {
        send(method, "/probe");
        EXPECT_EQ(lastRequest("/api/v3/probe")["method"], "GET") << method;
    }
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        send(method, "/probe");
        EXPECT_EQ(lastRequest("/api/v3/probe")["method"], method);
    }
}

TEST_F(Transport, ParametersAsTheServiceReceivesThem) {
    const Json parameters = {{"b", "x y&z=1+[2]"}, {"a", {1, 2}}, {"n", {{"k", true}, {"f", false}}}, {"u", "é"}};
    // Keys are sorted, an array becomes name[]=v for each element, a nested object name[key]=v,
    // booleans 1 and 0, and every reserved byte including space is percent-encoded, with non-ASCII
    // text as its UTF-8 bytes.
    const std::string encoded = "a%5B%5D=1&a%5B%5D=2&b=x%20y%26z%3D1%2B%5B2%5D&n%5Bf%5D=0&n%5Bk%5D=1&u=%C3%A9";
    // GET and DELETE put the encoded text in the query and send no body; POST and PUT send it as
    // the form body.
    for (const char* method : {"GET", "DELETE"}) {
        send(method, "/probe", parameters);
        auto record = lastRequest("/api/v3/probe");
        EXPECT_EQ(record["query"], encoded) << method;
        EXPECT_EQ(record["body"], "") << method;
    }
    for (const char* method : {"POST", "PUT"}) {
        send(method, "/probe", parameters);
        auto record = lastRequest("/api/v3/probe");
        EXPECT_EQ(record["query"], "") << method;
        EXPECT_EQ(record["body"], encoded) << method;
        EXPECT_EQ(record["gzipped"], false) << method;  // labelled gzip, sent as it is
        EXPECT_EQ(record["headers"]["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
    }
}

TEST_F(Transport, JsonBodyGoesAsPostWithBothHeadersUncompressed) {
    const Json body = {{"receipts", {{{"id", "m1"}, {"status", "read"}}}}, {"text", "héllo 🙂"}};
    // A JSON body turns even PUT into POST, as the record shows.
    send("PUT", "/messages/receipts", std::nullopt, true, body);
    auto record = lastRequest("/api/v3/messages/receipts");
    EXPECT_EQ(record["method"], "POST");
    EXPECT_EQ(record["headers"]["content-type"], "application/json");
    EXPECT_EQ(record["headers"]["content-encoding"], "gzip");
    // The service inflates a body that really is gzip before recording it: the flag says what
    // went over the wire, and the recorded text is then the bytes as they were sent.
    EXPECT_EQ(record["gzipped"], false);
    EXPECT_EQ(Json::parse(record["body"].get<std::string>()), body);
}

TEST_F(Transport, UnserialisableJsonBodyIsRefusedFromTheMainQueueAndSendsNothing) {
    // NaN and invalid UTF-8 are both refused before any request is made.
    for (const Json& bad : {Json{{"x", std::nan("")}}, Json{{"x", std::string("\xff\xfe")}}}) {
        RestResult result;
        KSRequest::startRequest("POST", "/messages/receipts", true, std::nullopt, bad, result.completion());
        EXPECT_EQ(result.calls, 0);  // never inside the call
        ASSERT_TRUE(waitFor([&] { return result.done(); }));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), 90001);
        EXPECT_EQ(result.error->localizedDescription(), "invalid http body json");
    }
    RestResult missing;
    // A JSON-body request with no body is refused the same way, with its own description.
    KSRequest::startRequest("POST", "/messages/receipts", true, std::nullopt, std::nullopt, missing.completion());
    EXPECT_EQ(missing.calls, 0);
    ASSERT_TRUE(waitFor([&] { return missing.done(); }));
    EXPECT_EQ(missing.error->code(), 90001);
    EXPECT_EQ(missing.error->localizedDescription(), "missing http body json");
    // After a later request: the refused one completed exactly once, and nothing was sent or
    // logged.
    awaitALaterRequest();
    EXPECT_EQ(missing.calls, 1);
    EXPECT_TRUE(service().requests(appKey, "/api/v3/messages/receipts").empty());
    EXPECT_TRUE(KSLoggingManager::sharedInstance().logItems().empty());
}

TEST_F(Transport, CertificateNotSignedByTheConfiguredCAIsRefusedAndNothingGoesInTheClear) {
    auto& config = KSSDKCore::sharedInstance().configuration;
    // A CA file other than the one that signed the service's certificate: the handshake fails, and
    // the request ends with 90500 and no value.
    config.caBundle = service().otherCaFile();
    auto refused = send("GET", "/probe");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 90500);
    EXPECT_FALSE(refused.value);

    // A plain-HTTP base URL: the client refuses the scheme itself, so not one byte (and not even
    // a connection) reaches a listener that would have answered in the clear.
    config.caBundle = service().caFile();
    login("clear-user");  // a token that would travel in the clear
    PlainListener listener;
    ASSERT_GT(listener.port(), 0);
    config.baseURLOverride = "http://127.0.0.1:" + std::to_string(listener.port()) + "/api/";
    auto clear = send("GET", "/probe");
    // stop() also takes in connections still queued, so the counts below include any connect that
    // completed.
    listener.stop();
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_EQ(listener.bytes(), 0);
    ASSERT_TRUE(clear.error) << (clear.value ? clear.value->dump() : "");
    EXPECT_EQ(clear.error->code(), 90500);
    std::string description = clear.error->localizedDescription();
    // Lowercased, so the check finds the word whatever its case in the client's message.
    for (char& c : description) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(description.find("protocol"), std::string::npos) << description;
    EXPECT_FALSE(clear.value);
}

// The certificate is the test CA's own, but for another host name: refused all the same.
TEST_F(Transport, CertificateForAnotherHostNameIsRefused) {
    const std::string misnamed = service().state().value("misnamedURL", "");
    ASSERT_FALSE(misnamed.empty()) << "the local service names no misnamed port";
    // The service's own count of requests at the misnamed port; unchanged afterwards means no
    // request reached it.
    const long before = service().get("/stats").value("misnamedRequests", 0L);
    KSSDKCore::sharedInstance().configuration.baseURLOverride = misnamed + "/api/";
    auto refused = send("GET", "/dialogs");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 90500);
    EXPECT_FALSE(refused.value) << refused.value->dump();
    EXPECT_EQ(service().get("/stats").value("misnamedRequests", 0L), before);
}

TEST_F(Transport, ConnectionsAreReused) {
    // Waits after every hundred, so at most a hundred requests are outstanding at once.
    constexpr int count = 1000;
    int done = 0;
    for (int i = 0; i < count; ++i) {
        KSRequest::startRequest("GET", "/probe", false, Json{{"i", i}}, std::nullopt,
                                onMainQueue([&done](auto, auto) { ++done; }));
        if (i % 100 == 99) {
            ASSERT_TRUE(waitFor([&] { return done == i + 1; }));
        }
    }
    ASSERT_TRUE(waitFor([&] { return done == count; }));
    std::set<long long> connections;
    for (const auto& record : service().requests(appKey, "/api/v3/probe"))
        connections.insert(record["connectionId"].get<long long>());
    // connectionId tells which connection each request came over: 1000 requests over at most three
    // connections.
    EXPECT_LE(connections.size(), 3u);
}

TEST_F(Transport, HeaderValueWithLineBreakOrNulIsNeverSent) {
    // CR LF, a lone LF, a lone CR and an embedded NUL; the fourth string is built with its length,
    // since a literal alone would stop at the NUL.
    const std::string tokens[] = {"t1\r\nX-Injected: yes", "t2\nX-Injected: yes", "t3\rX", std::string("t4\0X", 4)};
    for (const auto& token : tokens) {
        SCOPED_TRACE(testing::PrintToString(token));
        KSUserSessionManager::sharedInstance().setPaloraUserAccessToken(token);
        auto result = send("GET", "/probe");
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code(), 90001);
        // The error description names the TOKEN header.
        EXPECT_NE(result.error->localizedDescription().find("\"TOKEN\""), std::string::npos)
            << result.error->localizedDescription();
        EXPECT_FALSE(result.value);
    }
    EXPECT_TRUE(KSLoggingManager::sharedInstance().logItems().empty());
    // A request with a fit token, answered: any of the refused ones would have come before it.
    KSUserSessionManager::sharedInstance().setPaloraUserAccessToken("t5");
    send("GET", "/probe");
    const auto received = service().requests(appKey);
    // Only the fit request was recorded, so the refused ones never reached the service.
    ASSERT_EQ(received.size(), 1u);  // not one byte of the refused ones reached the service
    EXPECT_EQ(received[0]["headers"]["token"], "t5");
}

TEST_F(Transport, ResponseBodyBeyondTheLimitEndsTheTransferWithAnError) {
    constexpr std::size_t limit = 256 * 1024;
    KSSDKCore::sharedInstance().configuration.maximumResponseBytes = limit;
    struct Row {
        Json answer;
        bool fits;
    };
    // A JSON string of exactly limit bytes, two quotes and limit - 2 letters; the trailing space
    // in the next row makes it one byte over.
    const std::string exact = "\"" + std::string(limit - 2, 'a') + "\"";
    // The limit itself fits and one byte more does not, both for a streamed answer and for a body
    // sent whole.
    const std::vector<Row> rows = {
        {{{"streamBytes", limit}}, true},
        {{{"streamBytes", limit + 1}}, false},
        {{{"status", 200}, {"body", exact}, {"contentType", "application/json"}}, true},
        {{{"status", 200}, {"body", exact + " "}, {"contentType", "application/json"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer.dump().substr(0, 60));
        service().script(appKey, "/api/v3/probe", Json::array({row.answer}));
        auto result = send("GET", "/probe");
        EXPECT_EQ(result.calls, 1);
        if (row.fits) {
            EXPECT_FALSE(result.error);
            ASSERT_TRUE(result.value && result.value->is_string());
            EXPECT_EQ(result.value->get_ref<const std::string&>().size(), limit - 2);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code(), 90500);
            EXPECT_NE(result.error->localizedDescription().find("larger than the limit"), std::string::npos)
                << result.error->localizedDescription();
            EXPECT_FALSE(result.value);
        }
    }
}

TEST_F(Transport, EndlessResponseIsCutOffAtTheLimitAndMemoryStaysFlat) {
    KSSDKCore::sharedInstance().configuration.maximumResponseBytes = 1024 * 1024;
    // ru_maxrss is the peak resident size, so before and after give how far the peak rose during
    // the transfer.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    constexpr long long streamed = 1024LL * 1024 * 1024;  // far more than would fit in memory twice
    service().script(appKey, "/api/v3/probe", Json::array({{{"streamBytes", streamed}}}));
    auto result = send("GET", "/probe");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), 90500);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Peak resident size in KiB: what was kept is bounded by the limit, not by what was sent.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128L * 1024);
    // The client goes on: the next request reaches the service (which does not know /probe).
    auto next = send("GET", "/probe");
    ASSERT_TRUE(next.error);
    EXPECT_EQ(next.error->code(), 10404);
}

TEST_F(Transport, TwoThousandRequestsAtOnceShareAHandfulOfConnections) {
    constexpr int count = 2000;
    int done = 0;
    int transportFailures = 0;
    // All 2000 are started at once, with no waiting in between.
    for (int i = 0; i < count; ++i)
        KSRequest::startRequest("GET", "/probe", false, Json{{"i", i}}, std::nullopt,
                                [&](std::optional<Json>, OptionalError error) {
                                    ++done;
                                    if (error && error->code() == 90500) ++transportFailures;
                                });
    // Allows up to 100 seconds for every completion.
    ASSERT_TRUE(waitFor([&] { return done == count; }, std::chrono::seconds(100))) << done;
    EXPECT_EQ(transportFailures, 0);
    auto records = service().requests(appKey, "/api/v3/probe");
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    std::set<long long> connections;
    for (const auto& record : records) connections.insert(record["connectionId"].get<long long>());
    // At most six connections carried all 2000 requests.
    EXPECT_LE(connections.size(), 6u);
}

// Transfers are served on the main thread between tasks too: a queue that never runs out of
// work does not hold a request back.
TEST_F(Transport, ARequestCompletesWhileTheQueueNeverRunsOutOfTasks) {
    RestResult result;
    KSRequest::startRequest("POST", "/login", false, Json{{"id", "busy"}}, std::nullopt, result.completion());
    bool stop = false;
    int busyTasks = 0;
    // Each busy task posts the next until the request is done or stop is set, so the queue always
    // has a task waiting.
    std::function<void()> busy = [&] {
        ++busyTasks;
        if (!result.done() && !stop) MainQueue::shared().post(busy);
    };
    MainQueue::shared().post(busy);
    const bool done = waitFor([&] { return result.done(); }, std::chrono::seconds(20));
    stop = true;
    MainQueue::shared().runPending();  // the chain's last task
    ASSERT_TRUE(done);
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.error) << result.error->localizedDescription();
    // More than one busy task ran, so the request completed while the chain kept the queue busy.
    EXPECT_GT(busyTasks, 1);
}

// A request handed over from another thread while the queue waits with nothing to do starts
// at once: the wait is interrupted rather than left to run out.
TEST_F(Transport, ARequestFromAnotherThreadWakesTheWaitingQueue) {
    // The other thread hands over its request only once the queue is running its tasks.
    std::atomic<bool> queueRunning{false};
    std::optional<HttpResponse> response;
    std::thread other([&] {
        while (!queueRunning.load()) std::this_thread::yield();
        HttpRequest request;
        request.url = service().baseURL() + "v3/probe";
        request.headers = {{"APP_ID", appKey}};
        request.caBundle = service().caFile();
        // The completion posts the response back to the main queue, where runUntil checks for it.
        HttpClient::shared().perform(std::move(request), [&](HttpResponse r) {
            MainQueue::shared().post([&, r = std::move(r)]() mutable { response = std::move(r); });
        });
    });
    MainQueue::shared().post([&] { queueRunning = true; });
    // One long wait: without the interruption the request would only start when it ran out.
    const bool done = MainQueue::shared().runUntil([&] { return response.has_value(); }, std::chrono::seconds(20));
    other.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(response->error);
    EXPECT_EQ(response->status, 401);  // reached the service, which wants credentials
}

TEST_F(Transport, EmptyApplicationSecretSignsWithTheEmptyKey) {
    // The service is told this app's secret is empty, so it checks signatures with that same key.
    service().post("/apps", {{"key", appKey}, {"secret", ""}});
    KSSDKCore::sharedInstance().applicationSecret = "";
    // A token comes even from an empty secret, and the header holds more than the bare Bearer
    // prefix.
    auto token = KSRequest::authorizationToken();
    ASSERT_TRUE(token);
    EXPECT_NE(KSRequest::paloraHeader()["Authorization"], "Bearer ");
    // The service checks the signature with its own HS256 verifier, keyed with the empty secret.
    const std::string userToken = login("u-empty");
    auto accepted = send("GET", "/users/u-empty");
    EXPECT_FALSE(accepted.error) << accepted.error->localizedDescription();
    EXPECT_FALSE(userToken.empty());

    // Any other secret no longer matches, and the service refuses the request.
    KSSDKCore::sharedInstance().applicationSecret = "x";
    auto refused = send("GET", "/users/u-empty");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), 10001);
}
