/*
 * Pins how a JSON value turns into prompt text: strings lose their quotes, containers stay compact
 * with keys in input order, and real numbers keep a decimal point or an exponent.
 */
#include "prompt/json_text.h"

#include <gtest/gtest.h>

using namespace vorel;

TEST(JsonTextTest, ValuesReadAsTheyWouldBeWritten) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"5", "5"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"5.0", "5.0"},
        {"0.7", "0.7"},
        {"-0.5", "-0.5"},
        {"0.1", "0.1"},
        {"100.25", "100.25"},
        {"1e16", "10000000000000000.0"},
        {"1e21", "1e+21"},
        {"1.5e-7", "1.5e-7"},
        {"0.000001", "0.000001"},
        {"123456789.123", "123456789.123"},
        {"\"text\"", "text"},
        {"\"\"", ""},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"[1,\"a\"]", "[1,\"a\"]"},
        {"{\"b\":2,\"a\":1}", "{\"b\":2,\"a\":1}"},
    };
    for (const auto& [json, text] : cases) EXPECT_EQ(jsonValueText(Json::parse(json)), QString::fromUtf8(text)) << json;
    EXPECT_EQ(realNumberText(0.0), "0.0");
    EXPECT_EQ(realNumberText(-0.0), "-0.0");
    // The sum is not the double nearest to 0.3, so 17 significant digits are needed to tell the
    // two apart.
    EXPECT_EQ(realNumberText(0.1 + 0.2), "0.30000000000000004");
}
