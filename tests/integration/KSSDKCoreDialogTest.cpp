/*
 * Integration tests for the request router reached through KSSDKCore::startRequest, run against a
 * scripted dialog service. Each test logs in, sends method, path and parameters through the
 * router, then checks two things: what reached the service (method, path under /api/v3, form body,
 * query) and what the local dialog cache holds afterwards. The Router fixture wraps one call and
 * checks that its completion fires exactly once. Refused paths are expected to fail with code
 * 90001, to complete asynchronously, and to send no request at all.
 */
#include <PaloraCore/KSSDKCore.hpp>

#include "integration/DialogServiceTest.hpp"
#include "store/KSDialogsManager.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace nlohmann::literals;

namespace {

class Router : public DialogServiceTest {
protected:
    // Awaits the recorder, then drains the main queue before counting. This way a second
    // completion posted after the first would still be caught by the count check.
    RestRecorder::Arguments request(const std::string& method, const std::string& path,
                                    std::optional<Json> parameters = std::nullopt) {
        RestRecorder result;
        KSSDKCore::sharedInstance().startRequest(method, path, std::move(parameters), result.completion());
        auto arguments = await(result);
        MainQueue::shared().runPending();
        EXPECT_EQ(result.count(), 1u);
        return arguments;
    }
};

}  // namespace

TEST_F(Router, EachRowOfTheDispatchTableReachesItsOperation) {
    logIn("u1");
    // The id the service gives this dialog is used in every later row and is checked to be in the
    // cache before the table runs.
    auto [created, createError] = request("POST", "/dialogs", Json{{"name", "Team"}, {"members", {"u2"}}});
    ASSERT_FALSE(createError);
    const std::string id = created->at("id");
    ASSERT_TRUE(cachedDialogs().contains(id));

    struct Row {
        std::string method, path;
        std::optional<Json> parameters;
        std::string sentMethod, sentPath, sentBody, sentQuery;
    };
    const std::string d = "/dialogs/" + id;
    // Each row pairs a router call with the request the service should see. POST and PUT
    // parameters become a form body, while GET and DELETE parameters go into the query. A list
    // goes out as a repeated "members[]" key, percent-encoded. A PUT sends a string "name" and
    // leaves out custom_data; when "name" is not a string (5), only custom_data is sent.
    const std::vector<Row> rows = {
        {"GET", "/users/u1", std::nullopt, "GET", "/users/u1", "", ""},
        {"POST", d + "/events", Json{{"name", "typing"}}, "POST", d + "/events", "name=typing", ""},
        {"GET", d + "/events", Json{{"since", "0"}}, "GET", d + "/events", "", "since=0"},
        {"GET", "/dialogs", std::nullopt, "GET", "/dialogs", "", ""},
        {"POST", "/dialogs", Json{{"name", "Second"}}, "POST", "/dialogs", "name=Second", ""},
        {"GET", d, std::nullopt, "GET", d, "", ""},
        {"PUT", d, Json{{"name", "Renamed"}, {"custom_data", "ignored"}}, "PUT", d, "name=Renamed", ""},
        {"PUT", d, Json{{"name", 5}, {"custom_data", "cd"}}, "PUT", d, "custom_data=cd", ""},
        {"PUT", d + "/mute", std::nullopt, "PUT", d + "/mute", "", ""},
        {"PUT", d + "/unmute", std::nullopt, "PUT", d + "/unmute", "", ""},
        {"PUT", d + "/mute", std::nullopt, "PUT", d + "/mute", "", ""},
        {"POST", d + "/members", Json{{"members", {"u3", "u4"}}}, "POST", d + "/members",
         "members%5B%5D=u3&members%5B%5D=u4", ""},
        {"DELETE", d + "/members", Json{{"members", {"u4"}}}, "DELETE", d + "/members", "", "members%5B%5D=u4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.path);
        auto [value, error] = request(row.method, row.path, row.parameters);
        EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
        EXPECT_TRUE(value);
        // The service keeps every request under the app key in order, so back() is the one this
        // row caused.
        auto sent = service().requests(appKey).back();
        EXPECT_EQ(sent["method"], row.sentMethod);
        EXPECT_EQ(sent["path"], "/api/v3" + row.sentPath);
        EXPECT_EQ(sent["body"], row.sentBody);
        EXPECT_EQ(sent["query"], row.sentQuery);
    }
    // The cache went along with every change the router made.
    auto onService = serviceDialogs().at(id);
    EXPECT_EQ(onService["custom_data"], "cd");
    // u4 was added and then removed by the last two rows, leaving the creator u1, the initial u2
    // and the added u3.
    EXPECT_EQ(onService["members"], (Json{"u1", "u2", "u3"}));
    EXPECT_EQ(cachedDialogs().at(id), cachedFormOf(onService, "u1"));
    // Two dialogs: "Team" from the setup and "Second" from the POST row.
    EXPECT_EQ(cachedDialogs().size(), 2u);
}

TEST_F(Router, APathSegmentIsSentAsReceivedAndItsDecodedFormFindsTheCachedDialog) {
    logIn("u1");
    script("/dialogs",
           Json::array({{{"status", 200},
                         {"json", R"([{"id": "a/b", "name": "Slash", "members": ["u1"], "muted": false}])"_json}}}),
           "GET");
    RestRecorder listed;
    KSDialogsManager::sharedInstance().fetchRemoteDialogs(listed.completion());
    // Fetching the scripted list first puts the dialog with id "a/b" into the cache, so the mute
    // below has a cached entry to update.
    ASSERT_FALSE(std::get<1>(await(listed)));
    script("/dialogs/a%2Fb/mute",
           Json::array({{{"status", 200},
                         {"json", R"({"id": "a/b", "name": "Slash", "members": ["u1"], "muted": true})"_json}}}),
           "PUT");

    // The router forwards the encoded segment unchanged, but the cache is keyed by the decoded id
    // "a/b"; both checks below depend on that split.
    auto [value, error] = request("PUT", "/dialogs/a%2Fb/mute");
    EXPECT_FALSE(error);
    EXPECT_EQ(service().requests(appKey).back()["path"], "/api/v3/dialogs/a%2Fb/mute");
    EXPECT_EQ(cachedDialogs().at("a/b")["muted"], true);
}

TEST_F(Router, ADialogsRequestNoRowTakesCompletesOnceAndSendsNothing) {
    logIn("u1");
    const auto before = service().requests(appKey).size();
    // No row covers DELETE of a dialog or GET of mute. POST /dialogs with no parameters is refused
    // even though the same path with parameters is a row in the table above. "/dialogsx" only
    // shares a prefix with "/dialogs".
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"DELETE", "/dialogs/42"}, {"GET", "/dialogs/42/mute"}, {"POST", "/dialogs"}, {"GET", "/dialogsx"}}) {
        SCOPED_TRACE(method + " " + path);
        auto [value, error] = request(method, path);
        EXPECT_FALSE(value);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 90001);
    }
    EXPECT_EQ(service().requests(appKey).size(), before);
}

TEST_F(Router, APathThatWouldReachAnotherEndpointThanItMatchesIsRefusedAndNothingIsSent) {
    logIn("u1");
    struct Case {
        std::string method, path;
        std::optional<Json> parameters;
    };
    const std::vector<Case> refused = {
        {"PUT", "/dialogs/d1?x/mute", std::nullopt},  // would update d1 with a query
        {"GET", "/dialogs/d1?x", std::nullopt},
        {"GET", "/dialogs/d1#x", std::nullopt},  // the fragment would be dropped
        {"PUT", "/dialogs/d1#x", Json{{"name", "N"}}},
        {"PUT", "/dialogs/../mute", std::nullopt},  // would reach /v3/mute
        {"PUT", "/dialogs/./unmute", std::nullopt},
        {"POST", "/dialogs/../members", Json{{"members", {"u2"}}}},
        {"GET", "/dialogs/..", std::nullopt},
        {"GET", "/dialogs?page=2", std::nullopt},
    };
    const auto before = service().requests(appKey).size();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.method + " " + c.path);
        RestRecorder result;
        KSSDKCore::sharedInstance().startRequest(c.method, c.path, c.parameters, result.completion());
        // A zero count right after startRequest shows the refusal is delivered through the main
        // queue, never from inside the call.
        EXPECT_EQ(result.count(), 0u);  // posted, not called inline
        auto [value, error] = await(result);
        EXPECT_FALSE(value);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 90001);
        MainQueue::shared().runPending();
        EXPECT_EQ(result.count(), 1u);
    }
    EXPECT_EQ(service().requests(appKey).size(), before);

    // A percent-encoded id is one plain segment: sent as received.
    request("GET", "/dialogs/a%2Fb");
    auto records = service().requests(appKey);
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back()["path"], "/api/v3/dialogs/a%2Fb");
}
