/*
 * Tests the pieces that route dialog requests passed to KSSDKCore::startRequest.
 * KSUtility::processURLString matches a path against a pattern one '/' segment at a time and
 * reports the result through a callback. The other two tests run requests that fail before
 * anything is sent and check that each completes exactly once, at once, with the expected error.
 */
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>

#include "unit/CompletionRecorder.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

// Both texts are split on '/', and the segment counts must be equal. Equal segments match before
// any placeholder check, and a ":name" segment captures the raw text, without decoding or query
// splitting. The callback runs once and passes variables only on a match.
TEST(KSSDKCoreDialog, ProcessURLStringMatchesSegmentBySegment) {
    using Variables = std::map<std::string, std::string>;
    struct Case {
        std::string path, pattern;
        bool matched;
        Variables variables;
    };
    // "/dialogs/" has a trailing empty segment, so it has one more segment than "/dialogs".
    // "/dialogs//mute" captures an empty id.
    const std::vector<Case> cases = {
        {"/dialogs/42/mute", "/dialogs/:id/mute", true, {{"id", "42"}}},
        {"/dialogs/42/mute", "/dialogs/:id", false, {}},
        {"/dialogs//mute", "/dialogs/:id/mute", true, {{"id", ""}}},
        {"/dialogs/", "/dialogs", false, {}},
        {"/dialogs", "/dialogs", true, {}},
        {"/dialogs/42/unmute", "/dialogs/:id/mute", false, {}},
        {"/dialogsx", "/dialogs", false, {}},
        {"/dialogs?a=1", "/dialogs", false, {}},
        {"/dialogs/a%2Fb/members", "/dialogs/:id/members", true, {{"id", "a%2Fb"}}},
        {"/a/1/2", "/a/:x/:x", true, {{"x", "2"}}},  // a later placeholder of the same name wins
        {"/a/:id", "/a/:id", true, {}},              // equal segments are compared first
        {"dialogs/42", "/dialogs/:id", false, {}},   // no leading "/": one segment fewer
        {"", "", true, {}},
    };
    for (const auto& c : cases) {
        int calls = 0;
        // Starting with the opposite of the expected result makes a missing callback show up as a
        // mismatch.
        bool matched = !c.matched;
        std::optional<Variables> variables;
        KSUtility::processURLString(c.path, c.pattern, [&](bool m, std::optional<Variables> v) {
            ++calls;
            matched = m;
            variables = std::move(v);
        });
        SCOPED_TRACE(c.path + " against " + c.pattern);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(matched, c.matched);
        EXPECT_EQ(variables, c.matched ? std::optional<Variables>(c.variables) : std::nullopt);
    }
}

// None of these method and path pairs has a handler. The method is compared case-sensitively
// ("get"), and a POST to "/dialogs" needs dictionary parameters. Each one completes with code
// 90001 and no value.
TEST(KSSDKCoreDialog, DialogsRequestsNoRowTakesCompleteAtOnceWithInvalidParams) {
    struct Case {
        std::string method, path;
        std::optional<Json> parameters;
    };
    const std::vector<Case> cases = {
        {"POST", "/dialogs/", R"({"name": "x"})"_json},  // "/dialogs/:id" with an empty id, not POST
        {"GET", "/dialogsx", std::nullopt},
        {"GET", "/dialogs/42/members/x", std::nullopt},
        {"DELETE", "/dialogs", std::nullopt},
        {"POST", "/dialogs", std::nullopt},
        {"POST", "/dialogs", R"(["not", "a", "dictionary"])"_json},
        {"get", "/dialogs", std::nullopt},
        {"DELETE", "/dialogs/42", std::nullopt},
        {"POST", "/dialogs/42", R"({"name": "x"})"_json},
        {"GET", "/dialogs/42/mute", std::nullopt},
        {"POST", "/dialogs/42/unmute", std::nullopt},
        {"GET", "/dialogs/42/members", std::nullopt},
        {"PUT", "/dialogs/42/members", R"({"members": ["x"]})"_json},
    };
    for (const auto& c : cases) {
        RestRecorder result;
        KSSDKCore::sharedInstance().startRequest(c.method, c.path, c.parameters, result.completion());
        SCOPED_TRACE(c.method + " " + c.path);
        ASSERT_EQ(result.count(), 1u);
        auto [value, error] = result.result();
        EXPECT_FALSE(value);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 90001);
    }
}

// These routes exist but reject their parameters. A PUT with no fields, an empty object or fields
// of the wrong types gets invalidParams. Adding members without parameters gets code 1000 with the
// "missing" text as both texts, and removing members without them gets invalidParams with that
// text.
TEST(KSSDKCoreDialog, RequestsRefusedForTheirParametersCompleteAtOnceWithTheOperationsError) {
    struct Case {
        std::string method, path;
        std::optional<Json> parameters;
        Error expected;
    };
    const std::string missing = "Need to provide necessary parameters.";
    const std::vector<Case> cases = {
        {"PUT", "/dialogs/42", std::nullopt,
         Error::errorWithPLError(PLError::invalidParams, "Invalid parameters supplied.")},
        {"PUT", "/dialogs/42", Json::object(),
         Error::errorWithPLError(PLError::invalidParams, "Invalid parameters supplied.")},
        {"PUT", "/dialogs/42", R"({"name": 5, "custom_data": {"a": 1}})"_json,
         Error::errorWithPLError(PLError::invalidParams, "Invalid parameters supplied.")},
        {"POST", "/dialogs/42/members", std::nullopt, Error::plError(1000, missing, missing)},
        {"DELETE", "/dialogs/42/members", std::nullopt, Error::errorWithPLError(PLError::invalidParams, missing)},
    };
    for (const auto& c : cases) {
        RestRecorder result;
        KSSDKCore::sharedInstance().startRequest(c.method, c.path, c.parameters, result.completion());
        SCOPED_TRACE(c.method + " " + c.path);
        ASSERT_EQ(result.count(), 1u);
        EXPECT_EQ(result.result(), RestRecorder::Arguments(std::nullopt, c.expected));
    }
}
