// The cast edits of the story settings page: exactly one main character while there are entries.
#include "story/story_cast.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// Gives one mark per entry in order, so a single string shows both how many mains there are and
// where.
QString mains(const Json& cast) {
    QString marks;
    for (const Json& entry : cast) marks += StoryCast::isMain(entry) ? QLatin1Char('M') : QLatin1Char('-');
    return marks;
}

// Builds a cast from such marks, with ids by position: "-M-" gives a, b and c, with b as the main.
Json marksCast(const char* marks) {
    Json cast = Json::array();
    for (int i = 0; marks[i]; ++i)
        cast.push_back({{"id", std::string(1, char('a' + i))}, {"name", "n"}, {"ismain", marks[i] == 'M'}});
    return cast;
}

TEST(StoryCastTest, RemovingKeepsExactlyOneMain) {
    const struct {
        const char* name;
        const char* before;
        int remove;
        const char* after;
    } rows[] = {
        {"the main, first of the rest becomes main", "-M-", 1, "M-"},
        {"the main at the start", "M--", 0, "M-"},
        {"another entry before the main", "-M-", 0, "M-"},
        {"another entry after the main", "-M-", 2, "-M"},
        {"the only entry", "M", 0, ""},
        {"an index past the end", "M-", 5, "M-"},
    };
    // Removing index 1 from "-M-" leaves two entries without a main, so the first is promoted and
    // the result is "M-". An index past the end changes nothing.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Json cast = marksCast(r.before);
        StoryCast::removeRole(cast, r.remove);
        EXPECT_EQ(mains(cast), QString::fromLatin1(r.after));
    }
}

TEST(StoryCastTest, AddingAndChoosingTheMain) {
    Json cast = Json::array();
    // The first entry becomes the main unasked, which keeps the rule from the first addition on.
    EXPECT_TRUE(StoryCast::addRole(cast, Json::parse(R"({"id":"x","name":"X","avatar":"rel://x.png"})")));
    EXPECT_TRUE(StoryCast::addRole(cast, Json::parse(R"({"id":"y"})")));
    // The id alone decides what is a duplicate; a different name doesn't help.
    EXPECT_FALSE(StoryCast::addRole(cast, Json::parse(R"({"id":"x","name":"again"})")));
    EXPECT_EQ(mains(cast), QStringLiteral("M-"));
    // The avatar is stored under base64, and fields the input lacks are filled in.
    EXPECT_EQ(cast[0].dump(),
              R"({"id":"x","name":"X","base64":"rel://x.png","ismain":true,"isstar":null,"desp":"","personality":""})");
    // Choosing a new main also clears the old one.
    EXPECT_TRUE(StoryCast::setMainRole(cast, 1));
    EXPECT_EQ(mains(cast), QStringLiteral("-M"));
    EXPECT_TRUE(StoryCast::updateRoleInfo(cast, 0, QString(), QStringLiteral("calm")));
    EXPECT_EQ(jsonText(cast[0], "desp"), QString());
    EXPECT_EQ(jsonText(cast[0], "personality"), QStringLiteral("calm"));
}

}  // namespace
