// Reading a story's content by the type rule, and finding lines again by their key.
#include "story/story_data.h"

#include "story_fixture.h"

using namespace vorel;

namespace {

class StoryDataTest : public test::StoryTest {};

}  // namespace

TEST_F(StoryDataTest, AValueOfAnotherTypeReadsAsAbsent) {
    const Json data = Json::parse(R"({"n":3,"d":2.5,"whole":2.0,"t":"12","l":"x","o":[1],"b":true,"nul":null})");
    EXPECT_EQ(StoryData::integer(data, "n"), 3);
    // 2.0 is refused although it is a whole number, and "12" is not converted: only a JSON integer
    // counts.
    for (const char* key : {"d", "whole", "t", "nul", "missing"})
        EXPECT_EQ(StoryData::integer(data, key), std::nullopt) << key;
    EXPECT_EQ(StoryData::text(data, "t"), QStringLiteral("12"));
    EXPECT_EQ(StoryData::text(data, "n"), std::nullopt);
    // Lists and objects answer an empty container for a value of the wrong type, so callers can
    // loop or look up without a check.
    EXPECT_TRUE(StoryData::list(data, "l").empty());
    EXPECT_TRUE(StoryData::object(data, "o").is_object());
    EXPECT_EQ(StoryData::boolean(data, "b"), true);

    EXPECT_EQ(StoryData::displayTitle(Json::parse(R"({"meta":{"name":"N","title":"T"}})")), "N");
    // A name of the wrong type is passed over like a missing one, so the title is next; without a
    // usable meta the fixed text is shown.
    EXPECT_EQ(StoryData::displayTitle(Json::parse(R"({"meta":{"name":5,"title":"T"}})")), "T");
    EXPECT_EQ(StoryData::displayTitle(Json::parse(R"({"meta":"text"})")), "Unnamed Story");
    EXPECT_EQ(StoryData::detail(Json::parse(R"({"meta":{"description":"D"}})")), "D");
}

TEST_F(StoryDataTest, LinesAreFoundByIdOrBySpeakerAndText) {
    const Json data = Json::parse(R"({"roles":[{"id":7,"name":"Seven"}],"talks":[
        {"id":5,"role_id":7,"text":"a"},
        {"role_id":"r","text":"same"},
        {"role_id":"r","text":"same"},
        {"role_id":"r","text":"other"}]})");
    const Json& talks = StoryData::talks(data);
    // A line with an id uses it as its key, written as text.
    EXPECT_EQ(StoryData::lineKey(talks[0]), "5");
    EXPECT_EQ(StoryData::lineKey(talks[1]), StoryData::lineKey(talks[2])) << "same speaker and text, same key";
    EXPECT_NE(StoryData::lineKey(talks[1]), StoryData::lineKey(talks[3]));
    EXPECT_TRUE(StoryData::lineKey(talks[1]).startsWith("r_"));
    // The key was taken from index 2, but the twin at index 1 has the same one and is found first.
    EXPECT_EQ(StoryData::findLine(data, StoryData::lineKey(talks[2])), 1) << "the first of them";
    EXPECT_EQ(StoryData::findLine(data, "nothing"), -1);
    EXPECT_EQ(StoryData::roleName(StoryData::speakerOf(data, talks[0])), "Seven") << "ids compare as text";
    // No role has the id "r", so the speaker is not found and a fixed name is shown.
    EXPECT_EQ(StoryData::roleName(StoryData::speakerOf(data, talks[1])), "Unknown role");
}
