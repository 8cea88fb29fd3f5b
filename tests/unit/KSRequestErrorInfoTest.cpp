/*
 * Checks which numeric "code" values processErrorInfo accepts from an error body. A number that is
 * exactly an integer within signed 64 bits becomes the error's code, with "reason" as its
 * description. Every other number falls back to 90500, described as "Server error". Both kinds
 * share the "PaloraError" domain.
 */
#include <PaloraCore/KSRequest.hpp>

#include <gtest/gtest.h>

using namespace palora;

// The service's "code" arrives as any JSON number; only an integer within 64 bits is a code.
TEST(KSRequestErrorInfo, CodeIsTakenOnlyWhenItIsAnIntegerWithin64Bits) {
    struct Row {
        const char* code;
        long long expected;  // 90500: not a code, "Server error"
    };
    // 2^63, 2^64-1 and ±9.3e18 lie outside signed 64 bits. 1.5 and 4e-300 are not integers. -0.0
    // counts as the integer 0.
    const Row rows[] = {
        {"30001", 30001},
        {"-7", -7},
        {"30001.0", 30001},
        {"-0.0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", -9223372036854775807LL - 1},
        {"9223372036854775808", 90500},
        {"18446744073709551615", 90500},
        {"9.3e18", 90500},
        {"-9.3e18", 90500},
        {"1e300", 90500},
        {"-1e300", 90500},
        {"1.5", 90500},
        {"4e-300", 90500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        auto response = Json::parse(std::string(R"({"error": {"code": )") + row.code + R"(, "reason": "Why"}})");
        auto error = KSRequest::processErrorInfo(response);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "PaloraError");
        EXPECT_EQ(error->code(), row.expected);
        // An expected code of 90500 marks the fallback, whose description is "Server error"
        // instead of the reason "Why".
        const bool serviceCode = row.expected != 90500;
        EXPECT_EQ(error->localizedDescription(), serviceCode ? "Why" : "Server error");
    }
}
