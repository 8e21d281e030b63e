// The model's reply turned into story lines.
#include "story/story_reply_parser.h"

#include "story_fixture.h"

using namespace vorel;

namespace {

// Feeds reply texts to the parser and checks which lines become dialogue, which become narration
// and which are dropped. A line is matched against this cast by name, and the kept line carries
// the role's id instead. One test follows a mixed reply through to ids and the thinking log, the
// other takes the rules one line at a time.
const Json kCast = Json::parse(R"([{"id":"r-lin","name":"林夏"},{"id":"r-ann","name":"Ann"}])");

class StoryReplyParserTest : public test::StoryTest {};

}  // namespace

TEST_F(StoryReplyParserTest, KeepsCastLinesAndNarrationAndSkipsTheRest) {
    // Five lines go in: dialogue, a blank line, a bare number, narration, and a speaker outside
    // the cast. Only the first and the fourth are kept.
    const Json talks =
        StoryReplyParser::parseGeneratedTalks(QStringLiteral("林夏: 你好\n\n2.\n[旁白] 风停了\n路人: 嗯"), kCast);
    ASSERT_EQ(talks.size(), 2u);
    EXPECT_EQ(talks[0]["type"], "dialogue");
    EXPECT_EQ(talks[0]["role_id"], "r-lin");
    EXPECT_EQ(talks[0]["text"], "你好");
    EXPECT_EQ(talks[1]["type"], "aside");
    EXPECT_EQ(talks[1]["role_id"], "narrator");
    EXPECT_EQ(talks[1]["text"], "风停了");
    EXPECT_TRUE(jsonText(talks[0], "id").startsWith("generated_"));
    // The suffix counts kept lines from 0, not lines of the reply: the narration is the fourth
    // line and ends in _1.
    EXPECT_TRUE(jsonText(talks[0], "id").endsWith("_0"));
    EXPECT_TRUE(jsonText(talks[1], "id").endsWith("_1"));
    EXPECT_EQ(talks[0].begin().key(), "id");

    const QStringList log = ThinkingLog::logs();
    EXPECT_TRUE(log.contains("Parsing generated talks result: 2"));
    // The log numbers the kept lines from 1 and, here, writes the narration under its English
    // label.
    EXPECT_TRUE(log.contains("Parsing generated talks content: 1. 林夏: 你好"));
    EXPECT_TRUE(log.contains("Parsing generated talks content: 2. Narration: 风停了"));
}

TEST_F(StoryReplyParserTest, LineByLineRules) {
    const struct {
        const char* name;
        const char* reply;
        const char* type;  // nullptr: skipped
        const char* text;
    } rows[] = {
        {"only the first colon separates", "林夏: 他说: 走", "dialogue", "他说: 走"},
        {"a full-width colon does not separate", "林夏：你好", nullptr, nullptr},
        {"spaces around the name", "  林夏 : 你好 ", "dialogue", "你好"},
        {"nothing after the colon", "林夏:", nullptr, nullptr},
        {"nothing before the colon", ":你好", nullptr, nullptr},
        {"another letter case is another name", "ann: hi", nullptr, nullptr},
        {"English narration", "[Narration] The wind stops", "aside", "The wind stops"},
        {"an empty narration", "[旁白]   ", nullptr, nullptr},
        {"a numbered name does not match", "1. Ann: hi", nullptr, nullptr},
        {"a bare item number", "3)", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is a whole reply of one line, so the result holds either one entry or none.
        const Json talks = StoryReplyParser::parseGeneratedTalks(QString::fromUtf8(row.reply), kCast);
        if (!row.type) {
            EXPECT_TRUE(talks.empty()) << talks.dump();
            continue;
        }
        // Stops here on a wrong count, because the checks below read entry 0.
        ASSERT_EQ(talks.size(), 1u);
        EXPECT_EQ(talks[0]["type"], row.type);
        EXPECT_EQ(talks[0]["text"], row.text);
    }
}
