/*
 * Integration tests for the remote error log: a request that fails through KSRequest adds a record
 * to the shared KSLoggingManager queue, and the queue is posted to /api/v1/logs thirty seconds
 * later on the main queue. The main queue runs on a ManualClock here, so runFor decides when the
 * upload comes due. The service's answers to the log endpoint are scripted, so each test chooses
 * whether an upload is dropped, delayed or accepted. Each test then checks which records stay
 * queued and what the service stored. The fixture installs the clock on the main queue ahead of
 * the base set-up.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "diagnostics/KSLoggingManager.hpp"
#include "support/DevService.hpp"
#include "support/RestResult.hpp"

using namespace palora;
using namespace palora::test;
using namespace std::chrono_literals;

namespace {

struct RemoteLog : ServiceTest {
    void SetUp() override {
        MainQueue::shared().setClock(clock);
        ServiceTest::SetUp();
    }
    // Scripts one 500 answer carrying a service error for the path, then sends a POST through it
    // and waits for the completion; that failure is what puts one record in the log queue.
    void failARequest(const std::string& path) {
        service().script(
            appKey, "/api/v3" + path,
            Json::array({{{"status", 500}, {"json", {{"error", {{"code", 30001}, {"reason", "User not found"}}}}}}}));
        RestResult result;
        KSRequest::startRequest("POST", path, false, Json{{"q", "1"}}, std::nullopt, result.completion());
        ASSERT_TRUE(waitFor([&] { return result.done(); }));
    }
    // Counts every request the service recorded at the log endpoint, whether or not it was
    // accepted.
    std::size_t uploads() { return service().requests(appKey, "/api/v1/logs").size(); }
    KSLoggingManager& logger() { return KSLoggingManager::sharedInstance(); }

    // Given to the main queue in SetUp; only runFor moves it, so the thirty-second upload timer
    // fires only when a test says so.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

}  // namespace

TEST_F(RemoteLog, FailedRequestIsPostedThirtySecondsLaterAndRemovedOnceAccepted) {
    failARequest("/users/x");
    ASSERT_EQ(logger().logItems().size(), 1u);
    EXPECT_TRUE(logger().isLogging());

    // Logged in after the failure: the upload names the user of upload time.
    KSUserSessionManager::sharedInstance().setPaloraUserAccessToken("not-a-session");
    UserDefaults::standard().set(KSSDKConstants::kPaloraUserIDKey, "u-77");

    // Just short of thirty seconds, so no upload may be due yet.
    MainQueue::shared().runFor(30s - 1ms);
    awaitALaterRequest();  // an upload begun by now would have reached the service before it
    EXPECT_EQ(uploads(), 0u);
    // The last millisecond reaches the thirty-second mark; the record leaves the queue only once
    // the service accepted the upload.
    MainQueue::shared().runFor(1ms);
    ASSERT_TRUE(waitFor([&] { return logger().logItems().empty(); }));

    auto upload = service().requests(appKey, "/api/v1/logs").at(0);
    EXPECT_EQ(upload["method"], "POST");
    EXPECT_EQ(upload["headers"]["app_id"], appKey);
    EXPECT_EQ(upload["headers"]["content-type"], "application/json");
    EXPECT_EQ(upload["headers"]["content-encoding"], "gzip");
    // Only the prefix of the authorization value is fixed, so the rest is not compared.
    EXPECT_EQ(upload["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);

    auto records = service().get("/logs?app=" + appKey);
    ASSERT_EQ(records.size(), 1u);
    auto record = records.at(0);
    EXPECT_EQ(record["log_level"], 3);
    EXPECT_EQ(record["env"], "production");
    EXPECT_TRUE(record["time"].is_number_float());
    EXPECT_EQ(record["user_id"], "u-77");
    EXPECT_EQ(record["error_code"], 30001);
    EXPECT_EQ(record["error_message"], "User not found");
    // The request field joins the method, the full URL under the base and the parameters as
    // compact JSON: here POST, base + v3/users/x and {"q":"1"}.
    EXPECT_EQ(record["request"], "POST " + service().baseURL() + "v3/users/x {\"q\":\"1\"}");
}

TEST_F(RemoteLog, FailedUploadKeepsTheRecordsForTheNextCycle) {
    failARequest("/probe");
    // Two answers in turn: the first upload's connection is dropped, the second gets a 200 whose
    // body is not JSON; neither counts as accepted, so the record stays.
    service().script(appKey, "/api/v1/logs", Json::array({{{"drop", true}}, {{"status", 200}, {"body", "not json"}}}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto before = uploads();
        MainQueue::shared().runFor(30s);
        // Waits until this cycle's upload reached the service and the manager no longer marks it
        // in flight, before checking the queue.
        ASSERT_TRUE(waitFor([&] { return uploads() == before + 1 && !logger().uploadInFlight(); }));
        EXPECT_EQ(logger().logItems().size(), 1u);
    }
    // An answer with an error status but a JSON body counts as accepted.
    service().script(appKey, "/api/v1/logs", Json::array({{{"status", 500}, {"json", {{"error", "busy"}}}}}));
    MainQueue::shared().runFor(30s);
    ASSERT_TRUE(waitFor([&] { return logger().logItems().empty(); }));
}

TEST_F(RemoteLog, RecordsMadeDuringAnUploadStayQueued) {
    failARequest("/probe");
    // Holds the upload for 400 ms, so a new failure can land while it is in flight.
    service().script(appKey, "/api/v1/logs", Json::array({{{"delayMs", 400}}}));
    MainQueue::shared().runFor(30s);
    ASSERT_TRUE(waitFor([&] { return logger().uploadInFlight(); }));
    // This failure adds a record the upload in flight did not carry.
    failARequest("/probe");
    EXPECT_EQ(logger().logItems().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return !logger().uploadInFlight(); }));
    ASSERT_EQ(logger().logItems().size(), 1u);  // only what was sent is removed
    MainQueue::shared().runFor(30s);
    ASSERT_TRUE(waitFor([&] { return logger().logItems().empty(); }));
    // The service stored both records, one from each upload.
    EXPECT_EQ(service().get("/logs?app=" + appKey).size(), 2u);
}

TEST_F(RemoteLog, RecordWithTextThatIsNotUtf8DoesNotStopLaterUploads) {
    // A caller's path reaches the record as it was given, whatever its bytes.
    logger().logError(Error::errorWithPLError(PLError::serverError, "broken \xc3("), "GET", "/dialogs/\xff\xfe",
                      std::nullopt);
    failARequest("/probe");
    ASSERT_EQ(logger().logItems().size(), 2u);
    // One upload carries both records; the queue emptying shows the record with bad bytes did not
    // hold back the other one.
    MainQueue::shared().runFor(30s);
    ASSERT_TRUE(waitFor([&] { return logger().logItems().empty(); }));

    auto records = service().get("/logs?app=" + appKey);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(0)["request"], "GET /dialogs/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(records.at(0)["error_message"], "broken \xEF\xBF\xBD(");
    EXPECT_EQ(records.at(1)["error_code"], 30001);

    // A further failure goes out in a later cycle, so the earlier record left nothing behind that
    // blocks uploads.
    failARequest("/probe");
    MainQueue::shared().runFor(30s);
    ASSERT_TRUE(waitFor([&] { return logger().logItems().empty(); }));
    EXPECT_EQ(service().get("/logs?app=" + appKey).size(), 3u);
}
