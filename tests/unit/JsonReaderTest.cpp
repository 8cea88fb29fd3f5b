/*
 * Checks that JsonReader::read returns no value together with a non-empty reason for every
 * failure, and a value with an empty reason otherwise. Failures cover empty or cut text, invalid
 * UTF-8, numbers beyond the double range, and nesting beyond maximumDepth.
 */
#include "foundation/JsonReader.hpp"

#include <gtest/gtest.h>

using namespace palora;

TEST(JsonReader, EveryFailureIsAnAbsentValueWithAReason) {
    // One level deeper than maximumDepth must fail, while exactly maximumDepth succeeds.
    const std::string deep =
        std::string(JsonReader::maximumDepth + 1, '[') + std::string(JsonReader::maximumDepth + 1, ']');
    struct Row {
        std::string text;
        bool reads;
    };
    const Row rows[] = {
        {R"({"a":[1,"x",null]})", true},
        {"42", true},
        {"", false},
        {"{", false},
        {"{\"a\":\"\xff\"}", false},
        {"1e400", false},
        {"[-1e400]", false},
        {deep, false},
        {std::string(JsonReader::maximumDepth, '[') + std::string(JsonReader::maximumDepth, ']'), true},
        {"[\"" + std::string(100000, '[') + "\"]", true},  // brackets inside a text do not nest
        {"[\"\\\"" + std::string(100000, '{') + "\"]", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        std::string error;
        auto value = JsonReader::read(row.text, &error);
        EXPECT_EQ(value.has_value(), row.reads);
        // An empty reason has to match success exactly, so no failure goes unexplained.
        EXPECT_EQ(error.empty(), row.reads) << error;
    }
}
