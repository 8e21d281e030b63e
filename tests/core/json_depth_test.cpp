// How deeply outside JSON may nest before it is refused.
#include "core/json.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

QByteArray nested(int depth, const QByteArray& inner = "1") {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

}  // namespace

TEST(JsonDepthTest, NestingPastTheLimitIsRefusedBeforeParsing) {
    EXPECT_FALSE(jsonDeeperThan(nested(kMaxJsonDepth)));
    EXPECT_TRUE(jsonDeeperThan(nested(kMaxJsonDepth + 1)));
    EXPECT_TRUE(parseJsonBounded(nested(kMaxJsonDepth)).has_value());
    EXPECT_FALSE(parseJsonBounded(nested(kMaxJsonDepth + 1)).has_value());
    // Brackets inside strings, escaped quotes included, are text.
    const QByteArray quoted = "{\"a\":\"" + QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{') + "\"}";
    EXPECT_FALSE(jsonDeeperThan(quoted));
    ASSERT_TRUE(parseJsonBounded(quoted).has_value());
    // The kind of file that once ended the story list: a name of 100,000 brackets.
    const QByteArray deep = "{\"meta\":{\"name\":" + nested(100000) + "}}";
    EXPECT_TRUE(jsonDeeperThan(deep));
    EXPECT_FALSE(parseJsonBounded(deep).has_value());
    EXPECT_FALSE(parseJsonBounded("{\"a\":").has_value()) << "malformed stays refused";
}
