/*
 * Tests the error log kept by KSLoggingManager and the records it uploads. It checks the log's
 * size cap and the single timer it schedules, how KSErrorLogItem builds its request text, how
 * KSSDKCore's sandbox and staging flags choose the record's "env", and how formatJSON prints JSON.
 */
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>

#include "diagnostics/KSErrorLogItem.hpp"
#include "diagnostics/KSLoggingManager.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace std::chrono_literals;

TEST(KSLoggingManager, KeepsTheThirtyOldestAndStartsOneCycle) {
    // With a manual clock the scheduled upload never fires, so pendingTimerCount shows how many
    // timers the logging started.
    MainQueue::shared().setClock(std::make_shared<ManualClock>());
    auto& logger = KSLoggingManager::sharedInstance();
    // Logs 31 errors into a log capped at 30. The 31st error ("e30") is the one dropped, which
    // leaves e0 through e29.
    for (int i = 0; i < 31; ++i)
        logger.logError(Error::errorWithPLError(PLError::serverError, "e" + std::to_string(i)), "GET", "https://h/p",
                        std::nullopt);
    ASSERT_EQ(logger.logItems().size(), 30u);
    EXPECT_EQ(logger.logItems().front()->error->localizedDescription(), "e0");
    EXPECT_EQ(logger.logItems().back()->error->localizedDescription(), "e29");
    EXPECT_EQ(MainQueue::shared().pendingTimerCount(), 1u);
}

TEST(KSLoggingManager, RequestStringAndUploadRecord) {
    // 1700000000250 ms is 1700000000.25 s, the value expected under "time".
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000250));
    // An item with no method and no URL has an empty request text. With a method and a URL the
    // text is "METHOD URL".
    KSErrorLogItem bare(Error::plError(5, std::nullopt, std::nullopt), std::nullopt, std::nullopt, std::nullopt, now);
    EXPECT_EQ(bare.requestString(), "");
    KSErrorLogItem noParams(Error::errorWithPLError(PLError::serverError), "GET", "https://h/api/v3/x", std::nullopt,
                            now);
    EXPECT_EQ(noParams.requestString(), "GET https://h/api/v3/x");
    EXPECT_EQ(noParams.httpResponse, "Server error");

    auto& core = KSSDKCore::sharedInstance();
    struct Row {
        bool sandbox, staging;
        const char* env;
    };
    // Sandbox beats staging, so true/true gives "development". Staging alone gives "staging", and
    // neither gives "production".
    for (auto row : {Row{false, false, "production"}, Row{true, true, "development"}, Row{false, true, "staging"}}) {
        core.useSandbox = row.sandbox;
        core.staging = row.staging;
        auto record = KSLoggingManager::uploadRecord(noParams);
        EXPECT_EQ(record["env"], row.env);
        EXPECT_EQ(record["log_level"], 3);
        EXPECT_DOUBLE_EQ(record["time"].get<double>(), 1700000000.25);
        EXPECT_FALSE(record.contains("user_id"));
        // 90500 is the code that serverError carries.
        EXPECT_EQ(record["error_code"], 90500);
        EXPECT_EQ(record["request"], "GET https://h/api/v3/x");
    }

    // Staging is reset because the shared core keeps its flags. A plain KSLogItem yields only
    // log_level 6 and the env.
    core.staging = false;
    KSLogItem plain;
    auto record = KSLoggingManager::uploadRecord(plain);
    EXPECT_EQ(record, (Json{{"log_level", 6}, {"env", "production"}}));
}

TEST(KSLoggingManager, FormatJSON) {
    // No input gives no text. Keys come out sorted and without spaces. A string that is not valid
    // UTF-8 also gives no text instead of throwing.
    EXPECT_FALSE(KSLoggingManager::formatJSON(std::nullopt));
    EXPECT_EQ(KSLoggingManager::formatJSON(Json{{"b", 1}, {"a", {true, nullptr}}}), R"({"a":[true,null],"b":1})");
    EXPECT_FALSE(KSLoggingManager::formatJSON(Json{{"bad", std::string("\xff")}}));
}
