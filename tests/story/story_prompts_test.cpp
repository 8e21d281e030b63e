// What a story generation tells the model: cast descriptions, transcripts, labels and templates.
#include "story/story_prompts.h"

#include "story/story_data.h"
#include "story_fixture.h"

using namespace vorel;

namespace {

// Checks the texts that go into a prompt: cast lines, the label for selected roles, transcripts
// and templates. Each test hands plain JSON to StoryPrompts and compares the returned text
// exactly, so no model or server takes part. The language in force is shared state that changes
// labels and punctuation, which is why tests set it just before the calls that depend on it. The
// base fixture gives each test a fresh set-up.
class StoryPromptsTest : public test::StoryTest {};

// Wraps a list of roles as story data. It has no "talks", so a test that needs lines adds them.
Json castOf(const char* json) { return Json{{"roles", Json::parse(json)}}; }

}  // namespace

TEST_F(StoryPromptsTest, CastLinesAreCompletedFromTheRoleLibrary) {
    const Json library = Json::parse(R"([{"id":"r1","name":"Lib","desp":"库描述","personality":"库性格"}])");
    // The first key present wins in the order description, note, desp, even when its text is
    // empty. Only roles with the id r1 meet the library, which fills a missing or empty
    // description or personality and leaves the role's own values alone.
    const struct {
        const char* name;
        const char* language;
        const char* role;
        const char* line;
    } rows[] = {
        {"description only", "zh", R"({"name":"林夏","desp":"剑客"})", "林夏：剑客"},
        {"both", "zh", R"({"name":"林夏","desp":"沉默的剑客","personality":"冷静"})",
         "林夏：沉默的剑客，性格特点：冷静"},
        {"neither", "zh", R"({"name":"林夏"})", "林夏：角色描述缺失"},
        {"neither, English", "en", R"({"name":"Lin"})", "Lin: Role description missing"},
        {"English", "en", R"({"name":"Lin","desp":"A silent swordsman","personality":"calm"})",
         "Lin: A silent swordsman, Personality: calm"},
        {"description wins over desp, even empty", "en", R"({"name":"Lin","description":"","desp":"D"})",
         "Lin: Role description missing"},
        {"note before desp", "en", R"({"name":"Lin","note":"N","desp":"D"})", "Lin: N"},
        {"library fills what is empty and drops note", "zh", R"({"id":"r1","name":"林夏","note":"旧","desp":""})",
         "林夏：库描述，性格特点：库性格"},
        {"own personality is kept", "zh", R"({"id":"r1","name":"林夏","desp":"剑客","personality":"冷静"})",
         "林夏：剑客，性格特点：冷静"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The language sets the separators as well as the words: a full-width colon in Chinese, a
        // colon and a space in English.
        useLanguage(row.language);
        const Json role = Json::parse(row.role);
        EXPECT_EQ(StoryPrompts::roleInfoLine(StoryPrompts::getCompleteRoleInfo(role, library)),
                  QString::fromUtf8(row.line));
    }
}

TEST_F(StoryPromptsTest, SelectionLabelsNameTwoAndCountAll) {
    const Json data = castOf(R"([{"id":"a","name":"甲"},{"id":"b","name":"乙"},{"id":"c","name":"丙"},
                                 {"id":"d","name":"丁"}])");
    useLanguage("zh");
    EXPECT_EQ(StoryPrompts::getSelectedRoleNames(data, {"a", "b"}), "甲、乙");
    // The number counts the whole selection, including the two that are named.
    EXPECT_EQ(StoryPrompts::getSelectedRoleNames(data, {"a", "b", "c", "d"}), "甲、乙等4个");
    EXPECT_EQ(StoryPrompts::getSelectedRoleNames(data, {"gone"}), "未知角色");
    useLanguage("en");
    const Json english = castOf(R"([{"id":"a","name":"Ann"},{"id":"b","name":"Bo"},{"id":"c","name":"Cy"}])");
    // The count is taken from the ids passed in: "x" is not in the cast and still makes it 4.
    EXPECT_EQ(StoryPrompts::getSelectedRoleNames(english, {"a", "b", "c", "x"}), "Ann、Bo and 4 others");
}

TEST_F(StoryPromptsTest, TranscriptsTakeTheLinesBeforeTheEnd) {
    Json data = castOf(R"([{"id":"r","name":"Lin"}])");
    // A reference into data, so the lines pushed below land in the story itself.
    Json& talks = data["talks"] = Json::array();
    for (int i = 0; i < 5; ++i)
        talks.push_back({{"type", "dialogue"}, {"role_id", "r"}, {"text", toStd(QString::number(i))}});
    talks.push_back({{"type", "aside"}, {"role_id", "narrator"}, {"text", "The wind rises"}});
    talks.push_back({{"type", "dialogue"}, {"role_id", "nobody"}, {"text", "?"}});
    EXPECT_EQ(StoryPrompts::buildContextText(data, 3, 50), "Lin: 0\nLin: 1\nLin: 2\n");
    // Takes indexes 5 and 6: the narration gets its label, and a role id outside the cast gets a
    // placeholder name.
    EXPECT_EQ(StoryPrompts::buildContextText(data, 7, 2), "[Narration]: The wind rises\nUnknown role: ?\n");
    // A count of zero or less gives an empty transcript.
    EXPECT_EQ(StoryPrompts::buildContextText(data, 4, 0), "");
    EXPECT_EQ(StoryPrompts::buildContextText(data, 4, -3), "");
    useLanguage("zh");
    EXPECT_EQ(StoryPrompts::buildContextText(data, 6, 1), "[旁白]: The wind rises\n");
}

TEST_F(StoryPromptsTest, OverridesStandInForTheBuiltInTemplate) {
    const QString builtIn = PromptTemplates::storyEndingPrompt();
    EXPECT_EQ(StoryPrompts::getPrompt(PromptKey::storyEndingPrompt, {}), builtIn);
    // The override is found by the key's name as text, and {{original}} is replaced by the
    // built-in template, so an override can extend it.
    const CustomPromptMap overrides{{QStringLiteral("storyEndingPrompt"), QStringLiteral("Before\n{{original}}")}};
    EXPECT_EQ(StoryPrompts::getPrompt(PromptKey::storyEndingPrompt, overrides), "Before\n" + builtIn);
}
