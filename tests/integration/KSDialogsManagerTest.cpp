/*
 * Integration tests that drive the shared KSDialogsManager against a scripted dialog service and
 * compare what it caches with what the service holds. The Dialogs fixture wraps each manager call
 * in a RestRecorder, awaits it, and reads the cache, the service's dialogs and the recorded
 * requests. DialogListRefresh puts a ManualClock on the main queue so the refresh rule runs on
 * virtual time. DialogsWithoutStore leaves the store closed so that calls report
 * sdkNotInitialized. Each test logs in before its first dialog call, and most also check that
 * every completion ran exactly once.
 */
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>

#include "integration/DialogServiceTest.hpp"
#include "store/KSDialogsManager.hpp"

#include <gtest/gtest.h>

using namespace palora;
using namespace palora::test;
using namespace std::chrono_literals;
using namespace nlohmann::literals;

namespace {

// Base fixture whose helpers all act on the same manager instance and wait for each completion
// through a RestRecorder.
class Dialogs : public DialogServiceTest {
protected:
    // All helpers and tests reach the one instance returned by sharedInstance, so cache and fetch
    // time are shared by every call within a test.
    static KSDialogsManager& dialogs() { return KSDialogsManager::sharedInstance(); }

    /// Creates a dialog on the service (and in the cache); returns its ID.
    std::string create(const Json& parameters) {
        // On an error, EXPECT_FALSE records a failure but the helper still returns. When there is
        // no response the id is "", so later lookups by that id fail visibly instead of crashing
        // here.
        RestRecorder created;
        dialogs().createGroupDialog(parameters, created.completion());
        auto [response, error] = await(created);
        EXPECT_FALSE(error);
        return response ? response->value("id", "") : "";
    }

    // Counts only the GET requests to /dialogs, so a dialog creation (a POST to the same path) is
    // not mistaken for a list fetch. For example, one create plus one fetch counts as 1.
    std::size_t listRequests() {
        std::size_t count = 0;
        for (const auto& request : requestsTo("/dialogs")) count += request["method"] == "GET";
        return count;
    }

    // Goes through fetchDialogs, the path that serves the cache or asks the service.
    // fetchRemoteDialogs always goes to the service.
    RestRecorder::Arguments fetchDialogs() {
        RestRecorder fetched;
        dialogs().fetchDialogs(fetched.completion());
        return await(fetched);
    }

    // Wraps one body as the single scripted answer, with status 200, for the next request to a
    // path.
    static Json onlyResponse(const Json& json) { return Json::array({{{"status", 200}, {"json", json}}}); }
};

// The 7200-second rule runs on virtual time.
class DialogListRefresh : public Dialogs {
protected:
    // The clock is installed before the base SetUp runs, so anything the setup timestamps or
    // schedules already reads the manual clock.
    void SetUp() override {
        MainQueue::shared().setClock(clock);
        Dialogs::SetUp();
    }
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

class DialogsWithoutStore : public Dialogs {
protected:
    // Set in the constructor because the test framework constructs the fixture before calling
    // SetUp, which reads openStore.
    DialogsWithoutStore() { openStore = false; }
};

}  // namespace

// The raw list reaches the caller whole (8 entries), but only d1 and d2 are cached. Entries
// lacking an id, a name or members, with a non-text id or member, or that are not objects are
// dropped. Cached records gain type "g". d1's custom_data is mirrored as customData. d2's
// non-boolean muted becomes false, and its object custom_data is left out.
TEST_F(Dialogs, ARefreshStoresTheUsableEntriesAndKeepsDialogsNoLongerListed) {
    logIn("u1");
    script("/dialogs", onlyResponse(R"([
        {"id": "d1", "name": "Team", "members": ["u1", "u2"], "muted": true, "custom_data": "cd", "type": "x"},
        {"name": "no id", "members": ["u1"]},
        {"id": "d3", "members": ["u1"]},
        {"id": "d4", "name": "no members"},
        {"id": "d5", "name": "members not texts", "members": ["u1", 5]},
        {"id": 6, "name": "id not a text", "members": ["u1"]},
        "not a dictionary",
        {"id": "d2", "name": "Plain", "members": ["u1"], "muted": "yes", "custom_data": {"a": 1}}
    ])"_json),
           "GET");
    RestRecorder first;
    dialogs().fetchRemoteDialogs(first.completion());
    auto [response, error] = await(first);
    EXPECT_FALSE(error);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->size(), 8u);
    const Json plain = R"({"id": "d2", "name": "Plain", "type": "g", "members": ["u1"], "muted": false})"_json;
    EXPECT_EQ(cachedDialogs(),
              (std::map<std::string, Json>{
                  {"d1", R"({"id": "d1", "name": "Team", "type": "g", "members": ["u1", "u2"], "muted": true,
                   "custom_data": "cd", "customData": "cd"})"_json},
                  {"d2", plain}}));

    // A later list without custom data and muted state clears them; d2 is not listed but kept.
    script("/dialogs", onlyResponse(R"([{"id": "d1", "name": "Team 2", "members": ["u2", "u1"]}])"_json), "GET");
    RestRecorder second;
    dialogs().fetchRemoteDialogs(second.completion());
    EXPECT_FALSE(std::get<1>(await(second)));
    EXPECT_EQ(
        cachedDialogs(),
        (std::map<std::string, Json>{
            {"d1", R"({"id": "d1", "name": "Team 2", "type": "g", "members": ["u2", "u1"], "muted": false})"_json},
            {"d2", plain}}));
    // One completion per fetch: two fetches, two calls in total.
    EXPECT_EQ(first.count() + second.count(), 2u);
}

// The first fetch at virtual time T makes one GET and records T. After exactly 7200 s the cache is
// served with no request; at 7201 s a second GET goes out and the recorded time moves to the new
// now, so the rule is strictly "more than 7200 s".
TEST_F(DialogListRefresh, TheServiceIsAskedOnlyWhenTheLastFetchIsMoreThan7200SecondsOld) {
    logIn("u1");
    const auto id = create({{"name", "Team"}, {"members", {"u2"}}});
    auto [list, error] = fetchDialogs();
    EXPECT_FALSE(error);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0)["id"], id);
    EXPECT_EQ(listRequests(), 1u);
    EXPECT_EQ(KSDialogsManager::lastDialogsFetchTime(), clock->wallNow());

    // runFor advances the manual clock and runs whatever falls due on the main queue within that
    // span.
    MainQueue::shared().runFor(7200s);
    EXPECT_EQ(std::get<0>(fetchDialogs()), list);
    EXPECT_EQ(listRequests(), 1u);

    MainQueue::shared().runFor(1s);
    EXPECT_EQ(std::get<0>(fetchDialogs()), list);
    EXPECT_EQ(listRequests(), 2u);
    EXPECT_EQ(KSDialogsManager::lastDialogsFetchTime(), clock->wallNow());
}

// At 7201 s the cache is stale, so the scripted 500 is fetched (request 2). The caller still gets
// the cached list with no error, and the fetch time stays at its old value.
TEST_F(DialogListRefresh, AFailedRefreshDeliversTheCacheAndLeavesTheFetchTimeAlone) {
    logIn("u1");
    create({{"name", "Team"}});
    auto [list, error] = fetchDialogs();
    const auto fetchedAt = KSDialogsManager::lastDialogsFetchTime();
    ASSERT_TRUE(fetchedAt);

    MainQueue::shared().runFor(7201s);
    script("/dialogs", Json::array({{{"status", 500}, {"json", {{"error", {{"code", 10500}, {"reason", "down"}}}}}}}),
           "GET");
    EXPECT_EQ(fetchDialogs(), RestRecorder::Arguments(list, std::nullopt));
    EXPECT_EQ(listRequests(), 2u);
    EXPECT_EQ(KSDialogsManager::lastDialogsFetchTime(), fetchedAt);

    // Because the failed refresh left the time unchanged, the cache is still stale: this fetch
    // asks again (request 3), succeeds and records the new time.
    EXPECT_EQ(fetchDialogs(), RestRecorder::Arguments(list, std::nullopt));
    EXPECT_EQ(listRequests(), 3u);
    EXPECT_EQ(KSDialogsManager::lastDialogsFetchTime(), clock->wallNow());
}

TEST_F(DialogListRefresh, ClearDialogsEmptiesTheCacheAndTheNextFetchAsksTheService) {
    logIn("u1");
    create({{"name", "Team"}});
    auto [list, error] = fetchDialogs();
    ASSERT_EQ(list->size(), 1u);

    // clearDialogs completes with true after emptying the cache and unsetting the fetch time. The
    // next fetchDialogs therefore must GET (request 2), and because the dialog still exists on the
    // service, the same list comes back.
    CompletionRecorder<std::optional<bool>> cleared;
    dialogs().clearDialogs(cleared.completion());
    ASSERT_TRUE(cleared.wait());
    EXPECT_EQ(std::get<0>(cleared.result()), true);
    EXPECT_TRUE(cachedDialogs().empty());
    EXPECT_FALSE(KSDialogsManager::lastDialogsFetchTime());

    EXPECT_EQ(fetchDialogs(), RestRecorder::Arguments(list, std::nullopt));
    EXPECT_EQ(listRequests(), 2u);
}

// The creation answer is cached without custom_data or customData. Only fetchDialogInfo brings
// them in, after which the cached record equals the service dialog's full cached form.
TEST_F(Dialogs, ACreatedDialogIsCachedAsAGroupWithoutCustomDataUntilItsInfoIsFetched) {
    logIn("u1");
    const auto id = create({{"name", "Team"}, {"members", {"u2"}}, {"custom_data", "cd"}});
    auto onService = serviceDialogs().at(id);
    EXPECT_EQ(onService["custom_data"], "cd");
    Json withoutCustomData = cachedFormOf(onService, "u1");
    withoutCustomData.erase("custom_data");
    withoutCustomData.erase("customData");
    EXPECT_EQ(cachedDialogs(), (std::map<std::string, Json>{{id, withoutCustomData}}));

    RestRecorder info;
    dialogs().fetchDialogInfo(id, info.completion());
    auto [dialog, error] = await(info);
    EXPECT_FALSE(error);
    EXPECT_EQ(dialog, (Json{{"id", id},
                            {"name", "Team"},
                            {"type", "g"},
                            {"members", {"u1", "u2"}},
                            {"muted", false},
                            {"custom_data", "cd"},
                            {"customData", "cd"}}));
    EXPECT_EQ(cachedDialogs(), (std::map<std::string, Json>{{id, cachedFormOf(onService, "u1")}}));
}

// An answer whose members do not include the logged-in user completes with neither value nor
// error, and nothing is cached.
TEST_F(Dialogs, TheInfoOfADialogTheUserIsNotInIsNeitherStoredNorReturned) {
    logIn("u1");
    script("/dialogs/dx", onlyResponse(R"({"id": "dx", "name": "Theirs", "members": ["u2"], "muted": false})"_json));
    RestRecorder notAMember;
    dialogs().fetchDialogInfo("dx", notAMember.completion());
    EXPECT_EQ(await(notAMember), RestRecorder::Arguments(std::nullopt, std::nullopt));

    // The service itself answers 20005 for a dialog the user is not in.
    RestRecorder refused;
    dialogs().fetchDialogInfo("unknown", refused.completion());
    auto [response, error] = await(refused);
    // For a service refusal, the error body is handed back as the response alongside the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 20005);
    EXPECT_TRUE(response && response->contains("error"));
    EXPECT_TRUE(cachedDialogs().empty());
}

TEST_F(Dialogs, MemberChangesFollowTheServiceAndLeavingDeletesTheRecord) {
    logIn("u1");
    const auto id = create({{"name", "Team"}, {"members", {"b"}}});
    auto check = [&](const std::string& step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(cachedDialogs().at(id), cachedFormOf(serviceDialogs().at(id), "u1"));
    };
    check("created");

    RestRecorder added;
    // The members sent include a duplicate and one already present. The answer lists each member
    // once, in the order first seen: u1, b, c, d.
    dialogs().addMembersToDialog(id, Json{{"members", {"c", "b", "d", "c"}}}, added.completion());
    auto [response, error] = await(added);
    EXPECT_FALSE(error);
    EXPECT_EQ(response->at("members"), (Json{"u1", "b", "c", "d"}));
    check("added c, b, d, c");

    RestRecorder removed;
    // Asking to remove "x", who is not a member, does not make the call fail; only b goes.
    dialogs().removeMembersFromDialog(id, Json{{"members", {"b", "x"}}}, removed.completion());
    EXPECT_FALSE(std::get<1>(await(removed)));
    EXPECT_EQ(cachedDialogs().at(id)["members"], (Json{"u1", "c", "d"}));
    check("removed b");

    RestRecorder left;
    // When the user removes themselves, the cached record is deleted. The service keeps the dialog
    // with the remaining members.
    dialogs().removeMembersFromDialog(id, Json{{"members", {"u1"}}}, left.completion());
    EXPECT_FALSE(std::get<1>(await(left)));
    EXPECT_TRUE(cachedDialogs().empty());
    EXPECT_EQ(serviceDialogs().at(id)["members"], (Json{"c", "d"}));
}

TEST_F(Dialogs, MuteNameAndCustomDataFollowTheService) {
    logIn("u1");
    const auto id = create({{"name", "Team"}});
    struct Step {
        const char* name;
        std::function<void(RestCompletion)> change;
    };
    auto& manager = dialogs();
    // Unmute followed by mute again checks that each change replaces the previous value rather
    // than toggling. After every step the whole cached record must equal the service's cached
    // form.
    const std::vector<Step> steps = {
        {"mute", [&](RestCompletion done) { manager.muteDialog(id, true, done); }},
        {"unmute", [&](RestCompletion done) { manager.muteDialog(id, false, done); }},
        {"mute again", [&](RestCompletion done) { manager.muteDialog(id, true, done); }},
        {"name", [&](RestCompletion done) { manager.updateDialogName(id, "Renamed", done); }},
        {"custom data", [&](RestCompletion done) { manager.updateDialogCustomData(id, R"({"pinned":true})", done); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        RestRecorder changed;
        step.change(changed.completion());
        auto [response, error] = await(changed);
        EXPECT_FALSE(error);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->at("id"), id);
        EXPECT_EQ(cachedDialogs().at(id), cachedFormOf(serviceDialogs().at(id), "u1"));
        EXPECT_EQ(changed.count(), 1u);
    }
    EXPECT_EQ(cachedDialogs().at(id)["muted"], true);
    EXPECT_EQ(cachedDialogs().at(id)["name"], "Renamed");
    EXPECT_EQ(cachedDialogs().at(id)["customData"], R"({"pinned":true})");
}

// With the cache emptied first, each change still completes with the service's answer, and none of
// them recreates a cached record.
TEST_F(Dialogs, AChangeToADialogThatIsNotCachedCompletesWithTheServicesResponse) {
    logIn("u1");
    const auto id = create({{"name", "Team"}, {"members", {"b"}}});
    CompletionRecorder<std::optional<bool>> cleared;
    dialogs().clearDialogs(cleared.completion());
    ASSERT_TRUE(cleared.wait());

    auto& manager = dialogs();
    const std::vector<std::pair<const char*, std::function<void(RestCompletion)>>> changes = {
        {"mute", [&](RestCompletion done) { manager.muteDialog(id, true, done); }},
        {"name", [&](RestCompletion done) { manager.updateDialogName(id, "Renamed", done); }},
        {"custom data", [&](RestCompletion done) { manager.updateDialogCustomData(id, "cd", done); }},
        {"add",
         [&](RestCompletion done) {
             manager.addMembersToDialog(id, Json{{"members", {"c"}}}, done);
         }},
        {"remove",
         [&](RestCompletion done) {
             manager.removeMembersFromDialog(id, Json{{"members", {"c"}}}, done);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        RestRecorder changed;
        change(changed.completion());
        auto [response, error] = await(changed);
        EXPECT_FALSE(error);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->at("id"), id);
        EXPECT_EQ(changed.count(), 1u);
    }
    EXPECT_TRUE(cachedDialogs().empty());
    auto onService = serviceDialogs().at(id);
    EXPECT_EQ(onService["name"], "Renamed");
    EXPECT_EQ(onService["custom_data"], "cd");
}

// Both refusals are delivered before the call returns: the counts are checked without awaiting.
// awaitALaterRequest then lets any stray request land before checking that none reached the
// members endpoint.
TEST_F(Dialogs, MemberChangesWithoutParametersAreRefusedAtOnceAndSendNothing) {
    logIn("u1");
    const std::string message = "Need to provide necessary parameters.";
    RestRecorder add;
    dialogs().addMembersToDialog("d1", std::nullopt, add.completion());
    ASSERT_EQ(add.count(), 1u);
    EXPECT_EQ(add.result(), RestRecorder::Arguments(std::nullopt, Error::plError(1000, message, message)));
    RestRecorder remove;
    dialogs().removeMembersFromDialog("d1", std::nullopt, remove.completion());
    ASSERT_EQ(remove.count(), 1u);
    EXPECT_EQ(remove.result(),
              RestRecorder::Arguments(std::nullopt, Error::errorWithPLError(PLError::invalidParams, message)));
    // The two errors are built in different ways but must compare equal, including their domain.
    EXPECT_EQ(std::get<1>(add.result())->domain(), std::get<1>(remove.result())->domain());
    awaitALaterRequest();
    EXPECT_TRUE(requestsTo("/dialogs/d1/members").empty());
}

// Each identifier is percent-encoded into a single path segment, dots and separators included, so
// ".." or "/" cannot move the request to another endpoint. The service's 20005 shows it looked up
// that literal id.
TEST_F(Dialogs, AnIdentifierArgumentCannotChangeTheEndpoint) {
    logIn("u1");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", "/api/v3/dialogs/a%2Fb/mute"},
        {"..", "/api/v3/dialogs/%2E%2E/mute"},
        {"../../login", "/api/v3/dialogs/..%2F..%2Flogin/mute"},
        {"x?y=1", "/api/v3/dialogs/x%3Fy%3D1/mute"},
    };
    for (const auto& [id, path] : cases) {
        SCOPED_TRACE(id);
        RestRecorder muted;
        dialogs().muteDialog(id, true, muted.completion());
        auto [response, error] = await(muted);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 20005);  // the service looked for exactly this dialog
        auto received = service().requests(appKey);
        EXPECT_EQ(received.back()["path"], path);
        EXPECT_EQ(received.back()["method"], "PUT");
    }
}

// For a dropped connection (code 90500) and for a service error (20005), the cached record stays
// exactly as it was before the rename.
TEST_F(Dialogs, ARefusedOrFailedChangeReachesTheCallerOnTheMainQueueAndLeavesTheCache) {
    logIn("u1");
    const auto id = create({{"name", "Team"}});
    const Json before = cachedDialogs().at(id);
    struct Case {
        const char* name;
        Json answer;
        long long code;
    };
    const std::vector<Case> cases = {
        {"dropped connection", R"({"drop": true})"_json, 90500},
        {"service error",
         R"({"status": 404, "json": {"error": {"code": 20005, "reason": "Dialog is not found"}}})"_json, 20005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script("/dialogs/" + id, Json::array({c.answer}), "PUT");
        RestRecorder renamed;
        dialogs().updateDialogName(id, "Renamed", renamed.completion());
        auto [response, error] = await(renamed);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(cachedDialogs().at(id), before);
        EXPECT_EQ(renamed.count(), 1u);
    }
}

// The caller receives both the scripted body and a serverError whose message names what is
// missing. The creation whose members are not texts reports the same message as one with no id.
TEST_F(Dialogs, AResponseThatLacksWhatTheOperationNeedsGivesServerError) {
    logIn("u1");
    struct Case {
        const char* name;
        std::string path;
        Json answer;
        std::function<void(RestCompletion)> call;
        std::string message;
    };
    auto& manager = dialogs();
    const std::vector<Case> cases = {
        {"list that is not an array", "/dialogs", R"({"dialogs": []})"_json,
         [&](RestCompletion done) { manager.fetchRemoteDialogs(done); }, "dialog list is not an array"},
        {"info without muted", "/dialogs/d1", R"({"id": "d1", "name": "Team", "members": ["u1"]})"_json,
         [&](RestCompletion done) { manager.fetchDialogInfo("d1", done); }, "dialog response is incomplete"},
        {"creation without id", "/dialogs", R"({"name": "Team", "members": ["u1"], "muted": false})"_json,
         [&](RestCompletion done) {
             manager.createGroupDialog({{"name", "Team"}}, done);
         },
         "dialog id is missing"},
        {"creation with members not texts", "/dialogs",
         R"({"id": "d2", "name": "Team", "members": [1], "muted": false})"_json,
         [&](RestCompletion done) {
             manager.createGroupDialog({{"name", "Team"}}, done);
         },
         "dialog id is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.path, onlyResponse(c.answer));
        RestRecorder result;
        c.call(result.completion());
        EXPECT_EQ(await(result),
                  RestRecorder::Arguments(c.answer, Error::errorWithPLError(PLError::serverError, c.message)));
        EXPECT_EQ(result.count(), 1u);
    }
    // None of the failing answers cached anything, and the failed list did not set a fetch time.
    EXPECT_TRUE(cachedDialogs().empty());
    EXPECT_FALSE(KSDialogsManager::lastDialogsFetchTime());
}

// With no store, creation still reaches the service and returns an id, yet completes with
// sdkNotInitialized. runPending after each call gives a late second completion the chance to show
// up in the count.
TEST_F(DialogsWithoutStore, EveryOperationCompletesOnceWithSdkNotInitialized) {
    logIn("u1");
    const auto notInitialized = Error::errorWithPLError(PLError::sdkNotInitialized);
    RestRecorder created;
    dialogs().createGroupDialog({{"name", "Team"}}, created.completion());
    auto [response, error] = await(created);
    EXPECT_EQ(error, notInitialized);
    ASSERT_TRUE(response && response->contains("id"));
    const auto id = response->at("id").get<std::string>();

    auto& manager = dialogs();
    const std::vector<std::pair<const char*, std::function<void(RestCompletion)>>> calls = {
        {"fetchDialogs", [&](RestCompletion done) { manager.fetchDialogs(done); }},
        {"fetchRemoteDialogs", [&](RestCompletion done) { manager.fetchRemoteDialogs(done); }},
        {"fetchDialogInfo", [&](RestCompletion done) { manager.fetchDialogInfo(id, done); }},
        {"muteDialog", [&](RestCompletion done) { manager.muteDialog(id, true, done); }},
        {"updateDialogName", [&](RestCompletion done) { manager.updateDialogName(id, "Renamed", done); }},
        {"addMembersToDialog",
         [&](RestCompletion done) {
             manager.addMembersToDialog(id, Json{{"members", {"c"}}}, done);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        RestRecorder result;
        call(result.completion());
        EXPECT_EQ(std::get<1>(await(result)), notInitialized);
        MainQueue::shared().runPending();
        EXPECT_EQ(result.count(), 1u);
    }
    // The service did the changes all the same.
    EXPECT_EQ(serviceDialogs().at(id)["name"], "Renamed");
    // The changes that failed locally were still applied on the service: the rename took, and u1
    // appears in mutedBy.
    EXPECT_EQ(serviceDialogs().at(id)["mutedBy"], Json{"u1"});
}
