/*
 * Checks that URLEncodedForm::encode turns a JSON object into a form body and that Redaction hides
 * secret values. Table-driven rows pair an input with its expected text, and each failing row
 * prints its input through dump(). The first table covers key order, booleans, arrays, nesting,
 * null and escaping. The second covers number formatting through a one-key object. The last test
 * covers token fields in JSON and secret header names.
 */
#include "foundation/Redaction.hpp"
#include "platform/http/URLEncodedForm.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace palora;

TEST(URLEncodedForm, EncodesTheWayTheServiceExpects) {
    struct Row {
        Json parameters;
        const char* encoded;
    };
    // Keys come out sorted ("z" before "a" in the input still gives "a=b&z=1"), and booleans
    // become 1 and 0. Arrays repeat the key with "[]", and an empty array writes nothing. Nested
    // objects chain bracketed keys, and null gives an empty value. "/" and "?" stay literal, while
    // space, "+", "&", "=", brackets and "#" are escaped.
    const Row rows[] = {
        {Json::object(), ""},
        {{{"z", 1}, {"a", "b"}}, "a=b&z=1"},
        {{{"flag", true}, {"off", false}}, "flag=1&off=0"},
        {{{"list", {"x", "y"}}}, "list%5B%5D=x&list%5B%5D=y"},
        {{{"empty", Json::array()}}, ""},
        {{{"d", {{"s", {{"t", 1}}}}}}, "d%5Bs%5D%5Bt%5D=1"},
        {{{"k", "a b+c&d=e[f]/g?h#i"}}, "k=a%20b%2Bc%26d%3De%5Bf%5D/g?h%23i"},
        {{{"n", 2.5}, {"neg", -3}}, "n=2.5&neg=-3"},
        {{{"null", nullptr}}, "null="},
        {{{"ü", "日本"}}, "%C3%BC=%E6%97%A5%E6%9C%AC"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(URLEncodedForm::encode(row.parameters), row.encoded) << row.parameters.dump();
    // A top-level array is not a form and encodes to the empty string.
    EXPECT_EQ(URLEncodedForm::encode(Json::array({1})), "");
}

TEST(URLEncodedForm, WritesNumbersInTheirShortestDecimalForm) {
    struct Row {
        Json number;
        const char* text;
    };
    // Whole doubles lose their ".0", while 1e15 and 1e300 switch to exponent form, whose "+" is
    // then escaped as %2B. Small exponents keep two digits, NaN and infinities are written as
    // words, and the largest unsigned 64-bit integer keeps every digit.
    const Row rows[] = {
        {1.0, "1"},
        {1e2, "100"},
        {-0.0, "-0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {123456789.0, "123456789"},
        {1e15, "1e%2B15"},
        {1e300, "1e%2B300"},
        {1e-7, "1e-07"},
        {7, "7"},
        {-7, "-7"},
        {18446744073709551615ull, "18446744073709551615"},
        {std::nan(""), "nan"},
        {-HUGE_VAL, "-inf"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(URLEncodedForm::encode(Json{{"n", row.number}}), std::string("n=") + row.text) << row.number.dump();
}

// Every "token" value is replaced with "<redacted>" at any depth, inside arrays too, whatever its
// type.
TEST(Redaction, HidesTokensAndSecretHeaders) {
    auto shown = Redaction::json(
        Json::parse(R"({"token": "abc", "user": {"token": "x", "name": "n"}, "list": [{"token": 1}]})"));
    EXPECT_EQ(
        shown,
        Json::parse(
            R"({"token": "<redacted>", "user": {"token": "<redacted>", "name": "n"}, "list": [{"token": "<redacted>"}]})"));
    // Authorization and TOKEN are hidden, while APP_ID passes through unchanged.
    auto headers = Redaction::headers({{"Authorization", "Bearer x"}, {"TOKEN", "t"}, {"APP_ID", "k"}});
    EXPECT_EQ(headers["Authorization"], "<redacted>");
    EXPECT_EQ(headers["TOKEN"], "<redacted>");
    EXPECT_EQ(headers["APP_ID"], "k");
}
