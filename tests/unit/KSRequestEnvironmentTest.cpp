/*
 * Tests KSRequest's server address choice, its parsing of error bodies, and its authorization
 * token. The address helpers read the sandbox, stress and staging flags and the base URL override
 * from the shared KSSDKCore, so each row sets all three flags before it reads. The token test
 * decodes the token's middle part by hand and checks that it carries only a text timestamp.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace palora;

// The flags are checked in the order sandbox, stress, staging, and the first one set picks the
// REST and chat hosts. The polling URL has only a sandbox and a production form, so stress and
// staging both poll production.
TEST(KSRequestEnvironment, FirstFlagInOrderWinsAndPollingKnowsTwoVariants) {
    auto& core = KSSDKCore::sharedInstance();
    struct Row {
        bool sandbox, stress, staging;
        const char* rest;
        const char* chat;
        const char* polling;
    };
    const Row rows[] = {
        {false, false, false, "https://api.palora.example/api/", "https://chat.palora.example:8002",
         "https://api.palora.example:7999/api/"},
        {true, false, true, "https://api.sandbox.palora.example/api/", "https://chat.sandbox.palora.example:8002",
         "https://api.sandbox.palora.example:7999/api/"},
        {false, true, true, "https://api.stress.palora.example/api/", "https://chat.stress.palora.example:8002",
         "https://api.palora.example:7999/api/"},
        {false, false, true, "https://api.staging.palora.example/api/", "https://chat.staging.palora.example:8002",
         "https://api.palora.example:7999/api/"},
    };
    for (const auto& row : rows) {
        core.useSandbox = row.sandbox;
        core.stressTest = row.stress;
        core.staging = row.staging;
        EXPECT_EQ(KSRequest::baseServerURL(), row.rest);
        EXPECT_EQ(KSRequest::chatHost(), row.chat);
        EXPECT_EQ(KSRequest::basePollingServerURL(), row.polling);
    }
    // The override replaces the REST base even though the staging flag is still set from the last
    // row.
    core.configuration.baseURLOverride = "https://127.0.0.1:9/api/";
    EXPECT_EQ(KSRequest::baseServerURL(), "https://127.0.0.1:9/api/");
    EXPECT_STREQ(KSRequest::apiVersion, "v3");
}

TEST(KSRequestEnvironment, ProcessErrorInfoOfNonDictionaryErrors) {
    // A body without "error", or with an "error" that is not an object, yields no error. A code
    // written as 20005.0 is read as the integer 20005.
    EXPECT_FALSE(KSRequest::processErrorInfo(Json{{"ok", true}}));
    EXPECT_FALSE(KSRequest::processErrorInfo(Json{{"error", Json::array({1})}}));
    auto floatCode =
        KSRequest::processErrorInfo(Json{{"error", {{"code", 20005.0}, {"reason", "Dialog is not found"}}}});
    ASSERT_TRUE(floatCode);
    EXPECT_EQ(floatCode->code(), 20005);
}

TEST(KSRequestEnvironment, TokensOfOneSecondAreIdenticalAndTimestampIsText) {
    auto& core = KSSDKCore::sharedInstance();
    core.applicationSecret = "s3cret";
    std::optional<std::string> a, b;
    std::time_t before = 0, after = 0;
    // Retry across a second boundary: HMAC is deterministic within one second.
    for (int attempt = 0; attempt < 3; ++attempt) {
        before = std::time(nullptr);
        a = KSRequest::authorizationToken();
        b = KSRequest::authorizationToken();
        after = std::time(nullptr);
        if (after == before) break;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // The token has three dot-separated parts, and the second part is the payload.
    auto payloadPart = a->substr(a->find('.') + 1);
    payloadPart = payloadPart.substr(0, payloadPart.find('.'));
    // base64url decode
    std::string decoded;
    int bits = 0, value = 0;
    // Each base64url character adds 6 bits, and a byte is emitted whenever 8 or more are pending.
    // For example, "eyJ" gives 30 and 50, which is 1970, and 1970>>4 is 123 or '{'. Adding 9 gives
    // 126089, and (126089>>2)&0xFF is 34 or '"'. Any character not otherwise listed counts as '_'
    // (63).
    for (char c : payloadPart) {
        int d = (c >= 'A' && c <= 'Z')   ? c - 'A'
                : (c >= 'a' && c <= 'z') ? c - 'a' + 26
                : (c >= '0' && c <= '9') ? c - '0' + 52
                : c == '-'               ? 62
                                         : 63;
        value = (value << 6) | d;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            decoded += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    auto payload = Json::parse(decoded);
    ASSERT_TRUE(payload["timestamp"].is_string());
    EXPECT_EQ(payload.size(), 1u);  // no "token" while logged out
    // The current Unix time in whole seconds, written in decimal digits only.
    const auto timestamp = payload["timestamp"].get<std::string>();
    ASSERT_FALSE(timestamp.empty());
    ASSERT_EQ(timestamp.find_first_not_of("0123456789"), std::string::npos) << timestamp;
    // Capping the digits at 12 keeps stoll from overflowing before the value is bounded by the two
    // clock reads.
    ASSERT_LE(timestamp.size(), 12u) << timestamp;
    const long long seconds = std::stoll(timestamp);
    EXPECT_GE(seconds, static_cast<long long>(before)) << timestamp;
    EXPECT_LE(seconds, static_cast<long long>(after)) << timestamp;
}
