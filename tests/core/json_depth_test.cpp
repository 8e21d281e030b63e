#include "core/json.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

QByteArray nested(int depth, const char* inner = "") { return QByteArray(depth, '[') + inner + QByteArray(depth, ']'); }

TEST(JsonDepthTest, ParsingRefusesNestingPastTheCapAndCountsOnlyStructure) {
    EXPECT_TRUE(parseJson(nested(kJsonMaxDepth)).has_value());
    EXPECT_FALSE(parseJson(nested(kJsonMaxDepth + 1)).has_value());
    // 100,000 levels would overflow the stack when the value is dumped or copied: refused at once.
    EXPECT_FALSE(parseJson(nested(100000)).has_value());
    EXPECT_FALSE(parseJson(std::string(nested(100000).constData())).has_value());
    EXPECT_FALSE(parseJson(nested(3, "1"), 2).has_value()) << "a cap of the caller's own";
    // Brackets inside strings, escaped quotes included, are text.
    const QByteArray inString = "{\"a\":\"" + QByteArray(2000, '[') + "\\\"" + QByteArray(2000, '{') + "\"}";
    const auto parsed = parseJson(inString);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ((*parsed)["a"].get<std::string>().size(), 4001u);
    EXPECT_FALSE(parseJson(QByteArray("{\"a\":")).has_value()) << "malformed text is still refused";
    // The kind of file that once ended the story list: a name of 100,000 brackets.
    EXPECT_FALSE(parseJson("{\"meta\":{\"name\":" + nested(100000) + "}}").has_value());
}

}  // namespace
}  // namespace vorel
