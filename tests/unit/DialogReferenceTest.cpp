/*
 * Checks that a dialog ID is percent-encoded into exactly one segment of "/dialogs/<segment>…". It
 * also checks that a segment taken from a caller's path is sent unchanged, while its decoded text
 * becomes the dialog ID.
 */
#include "store/DialogReference.hpp"

#include <gtest/gtest.h>

using namespace palora;

TEST(DialogReference, AnIdentifierArgumentBecomesExactlyOnePathSegment) {
    // "." and ".." become %2E escapes, so they never act as dot segments. Unreserved characters
    // pass as they are, the UTF-8 bytes of ü become %C3%BC, and an empty ID leaves an empty
    // segment.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5f1c0a9e", "/dialogs/5f1c0a9e/members"},
        {"a/b", "/dialogs/a%2Fb/members"},
        {"..", "/dialogs/%2E%2E/members"},
        {".", "/dialogs/%2E/members"},
        {"v1.2_x-y~z", "/dialogs/v1.2_x-y~z/members"},
        {"x?y#z&w=1", "/dialogs/x%3Fy%23z%26w%3D1/members"},
        {"a b%", "/dialogs/a%20b%25/members"},
        {"ü", "/dialogs/%C3%BC/members"},
        {"", "/dialogs//members"},
    };
    for (const auto& [id, path] : cases) {
        DialogReference reference(id);
        EXPECT_EQ(reference.path("/members"), path) << id;
        EXPECT_EQ(reference.dialogID(), id);
        // Decoding the encoded segment must give back the exact ID, so encoding loses nothing.
        EXPECT_EQ(DialogReference::decodeSegment(reference.pathSegment()), id);
    }
}

TEST(DialogReference, ASegmentFromACallersPathIsSentAsReceivedAndDecodedForTheCache) {
    // Both %2F and %2f decode to "/". Malformed escapes such as %zz or a trailing % stay literal
    // in the dialog ID.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"42", "42"}, {"a%2Fb", "a/b"}, {"a%2fb", "a/b"}, {"a b", "a b"}, {"%zz", "%zz"}, {"50%", "50%"}, {"", ""},
    };
    for (const auto& [segment, id] : cases) {
        auto reference = DialogReference::fromPathSegment(segment);
        EXPECT_EQ(reference.path(), "/dialogs/" + segment);
        EXPECT_EQ(reference.dialogID(), id) << segment;
    }
}
