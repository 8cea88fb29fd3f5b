/*
 * Checks what KSDialog::toJSON writes for each combination of fields. Each case starts from a
 * dialog with only an ID, changes some fields, and compares the whole output object. The cases
 * show these rules: "muted" is always written, custom data goes under both "custom_data" and
 * "customData", "title" goes under "name", ownerID is never written, and members are written only
 * when they form an array of texts.
 */
#include <PaloraCore/KSDialog.hpp>

#include <gtest/gtest.h>

using namespace palora;
using namespace nlohmann::literals;

TEST(KSDialog, ToJSONWritesPresentAttributesAndAlwaysMuted) {
    struct Case {
        const char* name;
        KSDialog dialog;
        Json expected;
    };
    // Builds a dialog whose dialogID is "d1", then lets the case's lambda change it, so every case
    // except the last shares the same "id".
    auto with = [](auto change) {
        KSDialog d;
        d.dialogID = "d1";
        change(d);
        return d;
    };
    const std::vector<Case> cases = {
        {"only an ID", with([](KSDialog&) {}), R"({"id": "d1", "muted": false})"_json},
        {"custom data under both keys", with([](KSDialog& d) { d.customData = "cd"; }),
         R"({"id": "d1", "custom_data": "cd", "customData": "cd", "muted": false})"_json},
        {"everything; ownerID is not written", with([](KSDialog& d) {
             d.title = "Team";
             d.type = "g";
             d.members = R"(["u1", "u2"])"_json;
             d.muted = true;
             d.ownerID = "u1";
         }),
         R"({"id": "d1", "name": "Team", "type": "g", "members": ["u1", "u2"], "muted": true})"_json},
        {"muted recorded as false", with([](KSDialog& d) { d.muted = false; }), R"({"id": "d1", "muted": false})"_json},
        {"members that are not all texts", with([](KSDialog& d) { d.members = R"(["u1", 2])"_json; }),
         R"({"id": "d1", "muted": false})"_json},
        {"members that are not an array", with([](KSDialog& d) { d.members = R"({"u1": true})"_json; }),
         R"({"id": "d1", "muted": false})"_json},
        {"empty members", with([](KSDialog& d) { d.members = Json::array(); }),
         R"({"id": "d1", "members": [], "muted": false})"_json},
        {"nothing at all", KSDialog{}, R"({"muted": false})"_json},
    };
    // The case name is streamed into the failure message, so a failing row can be identified
    // inside the single loop.
    for (const auto& c : cases) EXPECT_EQ(c.dialog.toJSON(), c.expected) << c.name;
}
