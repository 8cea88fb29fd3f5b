/*
 * Tests KSUtility's device ID, JSON-object parsing and debug logging. Device IDs are checked
 * across forked children, each reading the stored defaults as a fresh run would, and against the
 * parent's own call. Parsing is driven by a table of texts, each giving the result expected and
 * whether anything was printed to standard output. Debug lines are captured from standard output
 * and compared to their exact format, including the main or background thread tag, and a message
 * must never be built while debug is off.
 */
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "support/ForkedChild.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace palora;

namespace {
// What `body` returns in a child process, as another run of the program would see it.
std::string readChildLine(const std::function<std::string()>& body) {
    // The child's output is what body returned; a child that does not exit cleanly fails the
    // calling test here.
    const auto child = test::ForkedChild::run(body);
    EXPECT_TRUE(child.exitedCleanly());
    return child.output;
}
}  // namespace

TEST(KSUtility, DeviceIDIsAnUpperCaseVersion4UUIDStableAcrossRestarts) {
    std::string first = readChildLine([] { return KSUtility::deviceID(); });
    // Upper-case hex, the version digit 4 opening the third group and 8, 9, A or B opening the
    // fourth.
    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    ASSERT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_EQ(readChildLine([] { return KSUtility::deviceID(); }), first);
    // The parent reads the same stored value, so its ID equals the one made in the first child.
    EXPECT_EQ(KSUtility::deviceID(), first);
}

TEST(KSUtility, DeviceIDReplacesANonTextValue) {
    // An integer under the key is not a device ID: a new one is made and written over it.
    UserDefaults::standard().set(KSSDKConstants::kPaloraDeviceIDKey, 17);
    std::string made = KSUtility::deviceID();
    EXPECT_EQ(made.size(), 36u);
    EXPECT_EQ(UserDefaults::standard().string(KSSDKConstants::kPaloraDeviceIDKey), made);
    // The next call returns this stored text rather than the ID it made, so the ID is read from
    // the defaults on each call.
    UserDefaults::standard().set(KSSDKConstants::kPaloraDeviceIDKey, "set-by-someone-else");
    EXPECT_EQ(KSUtility::deviceID(), "set-by-someone-else");
}

TEST(KSUtility, DictionaryFromJsonString) {
    struct Row {
        std::string text;
        std::optional<Json> expected;
        // Whether the call is expected to write anything to standard output.
        bool prints;
    };
    // A top-level array is refused quietly, while a syntax error, a bare number, invalid UTF-8, a
    // number out of double range or 100000 levels of nesting are refused with a printed message;
    // an integer too wide for 64 bits comes back as a double.
    const Row rows[] = {
        {"{}", Json::object(), false},
        {R"({"m": 5, "n": [{"id": "a"}], "t": "✓"})", Json::parse(R"({"m": 5, "n": [{"id": "a"}], "t": "✓"})"), false},
        {"[1,2]", std::nullopt, false},
        {"", std::nullopt, true},
        {"{\"a\": ", std::nullopt, true},
        {"42", std::nullopt, true},
        {"{\"a\": \"\xff\"}", std::nullopt, true},
        {R"({"m":1e400})", std::nullopt, true},
        {R"({"m":[-1e400]})", std::nullopt, true},
        {R"({"m":1e308})", Json{{"m", 1e308}}, false},
        {"{\"m\":" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt, true},
        {R"({"m":123456789012345678901234567890})", Json{{"m", 123456789012345678901234567890.0}}, false},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStdout();
        auto result = KSUtility::dictionaryFromJsonString(row.text);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.expected) << row.text.substr(0, 80);
        EXPECT_EQ(!printed.empty(), row.prints) << row.text.substr(0, 80) << " printed: " << printed;
    }
}

TEST(KSUtility, DebugLineFormat) {
    KSSDKCore::sharedInstance().debugEnabled = true;
    struct Row {
        const char* file;
        const char* message;
        const char* expected;
    };
    const Row rows[] = {
        {"/src/app/Sender.swift", "abc", "<UI> Sender.swift send[42]: \"abc\"\n"},
        {"/src/my app/Sender.swift", "abc", "<UI> Unknown file send[42]: \"abc\"\n"},
        {"Sender", "say \"hi\"\\\nnext\ttab", "<UI> Sender send[42]: \"say \\\"hi\\\"\\\\\\nnext\\ttab\"\n"},
        {"/x/Sender.cpp", "\x1b émoji 🙂", "<UI> Sender.cpp send[42]: \"\\u{1B} émoji 🙂\"\n"},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStdout();
        KSUtility::loggingPrint([&] { return std::string(row.message); }, row.file, "send", 42);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.expected);
    }
}

TEST(KSUtility, DebugLineFillsInThePlaceAndTagsBackgroundThreads) {
    KSSDKCore::sharedInstance().debugEnabled = true;
    testing::internal::CaptureStdout();
    // The next line's number, which loggingPrint's defaulted arguments are expected to pick up as
    // the place of the call.
    const int line = __LINE__ + 1;
    KSUtility::loggingPrint([] { return std::string("here"); });
    // Logged from a new thread, so the line is tagged <BG> instead of <UI>.
    std::thread([] { KSUtility::loggingPrint([] { return std::string("there"); }); }).join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<UI> KSUtilityTest.cpp TestBody[" + std::to_string(line) + "]: \"here\"\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("<BG> KSUtilityTest.cpp"), std::string::npos) << out;
}

TEST(KSUtility, DebugMessageIsNotEvaluatedWhileDebugIsOff) {
    KSSDKCore::sharedInstance().debugEnabled = false;
    bool evaluated = false;
    testing::internal::CaptureStdout();
    // The message is passed as a callable, so with debug off loggingPrint can skip it without
    // building the string.
    KSUtility::loggingPrint([&] {
        evaluated = true;
        return std::string("costly");
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(evaluated);
}
