/*
 * Checks template expansion in its plain, timed and conditional forms, then the built-in prompt
 * texts in English and Chinese. The fixture replaces two shared hooks, the language probe and the
 * clock, so its tests depend on neither the UI nor the current time. The language is read once and
 * then cached, so a flipped flag counts only after clearCache. The catalogue tests at the end do
 * without the fixture, because they name the language in each call.
 */
#include "prompt/prompt_templates.h"

#include <gtest/gtest.h>
#include <QRegularExpression>

using namespace vorel;

namespace {

// Drives the template language from a flag and restores the defaults afterwards.
class PromptTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe captures the fixture itself, so it sees later writes to the flag but must not
        // outlive the object.
        PromptTemplates::setLanguageProbe([this] { return chinese; });
        // Month, day, hour, minute and second all have one digit, so any zero padding would show.
        PromptTemplates::setClock([] { return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 7)); });
    }
    // Empty functions bring the defaults back; a probe left in place would point at a destroyed
    // fixture. Nothing here clears the cached language, so a test that relies on it sets the flag
    // and calls clearCache first.
    void TearDown() override {
        PromptTemplates::setLanguageProbe({});
        PromptTemplates::setClock({});
    }
    bool chinese = false;
};

// Section markers such as {{#x}} and {{/x}} are collected too, in order and with duplicates, so
// comparing two lists checks order and count as well as names. Excluding braces inside a token
// keeps one match from spanning two of them.
QStringList placeholders(const QString& text) {
    static const QRegularExpression token(QStringLiteral(R"(\{\{[^{}]*\}\})"));
    QStringList out;
    auto it = token.globalMatch(text);
    while (it.hasNext()) out << it.next().captured(0);
    return out;
}

}  // namespace

TEST_F(PromptTemplatesTest, PlainExpansion) {
    struct Case {
        const char* name;
        QString tpl;
        TextMap values;
        QString expected;
    };
    // Entries are applied one after another in insertion order, each to the text as it stands.
    // With a = "{{b}}" before b = "x", "{{a}}" becomes "{{b}}" and then "x". With b first, its
    // turn finds nothing, and the "{{b}}" that a brings in stays.
    const std::vector<Case> cases = {
        {"every occurrence", "{{user}} and {{user}}", {{"user", "Bob"}}, "Bob and Bob"},
        {"unknown key stays", "Hi {{user}} {{who}}", {{"user", "Bob"}}, "Hi Bob {{who}}"},
        {"empty map", "Hi {{user}}", {}, "Hi {{user}}"},
        {"empty value removes", "[{{a}}]", {{"a", ""}}, "[]"},
        {"later entry expands earlier value", "{{a}}", {{"a", "{{b}}"}, {"b", "x"}}, "x"},
        {"earlier entry never expands later value", "{{a}}", {{"b", "x"}, {"a", "{{b}}"}}, "{{b}}"},
        {"dollar and backslash verbatim", "{{a}}", {{"a", R"($1 \1 \n $&)"}}, R"($1 \1 \n $&)"},
        {"exact key only", "{{ user }} {{User}}", {{"user", "Bob"}}, "{{ user }} {{User}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptTemplates::eval(c.tpl, c.values), c.expected);
    }
}

TEST_F(PromptTemplatesTest, ReplacingAValueKeepsTheKeysFirstPosition) {
    // Had set removed the key and appended it again, b would run first and the result would be
    // "{{b}}!".
    TextMap map{{"a", "{{b}}"}, {"b", "x"}};
    map.set("a", "{{b}}!");  // still first, so "b" still expands it
    EXPECT_EQ(PromptTemplates::eval("{{a}}", map), "x!");
}

TEST_F(PromptTemplatesTest, TimeVariablesComeFromTheClockWithoutLeadingZeros) {
    const QString tpl = "{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}}";
    // The digits must not depend on the language; clearing the cache makes the flag count in each
    // round.
    for (bool zh : {false, true}) {
        chinese = zh;
        PromptTemplates::clearCache();
        EXPECT_EQ(PromptTemplates::evalWithTime(tpl, {}), "2025-3-9 8:5:7");
        EXPECT_EQ(PromptTemplates::evalWithConditionsAndTime(tpl, {}), "2025-3-9 8:5:7");
    }
    // A caller's entry under a time key beats the clock, giving 1999 instead of 2025. The
    // conditional form takes typed values, and the number 1999 yields the same text as the string.
    EXPECT_EQ(PromptTemplates::evalWithTime("{{year}}", {{"year", "1999"}}), "1999");
    EXPECT_EQ(PromptTemplates::evalWithConditionsAndTime("{{year}}", {{"year", 1999}}), "1999");
    // Time keys go first, so a "{{year}}" a caller's value brings in stays.
    EXPECT_EQ(PromptTemplates::evalWithTime("{{v}}", {{"v", "{{year}}"}}), "{{year}}");
    // The order of the list matters as well as its values, since expansion follows it. Hour 15
    // shows the 24-hour form, and a zero second is written as "0".
    const auto vars = PromptTemplates::timeVariablesAt(QDateTime(QDate(2024, 12, 31), QTime(15, 5, 0)));
    QStringList keys;
    for (const auto& [k, v] : vars) keys << k + "=" + v;
    EXPECT_EQ(keys, (QStringList{"year=2024", "month=12", "day=31", "hour=15", "minute=5", "second=0"}));
}

TEST_F(PromptTemplatesTest, SectionsFollowTheTruthRule) {
    struct Case {
        const char* name;
        ValueMap values;
        bool truthy;
    };
    // Only a missing key, null, boolean false and empty text count as false. The number 0 and the
    // texts "0" and "false" are true, so a caller who wants a section dropped must pass a real
    // boolean or an empty text.
    const std::vector<Case> cases = {
        {"text 1", {{"x", "1"}}, true},     {"text false", {{"x", "false"}}, true},
        {"text 0", {{"x", "0"}}, true},     {"boolean true", {{"x", true}}, true},
        {"integer 0", {{"x", 0}}, true},    {"missing", {}, false},
        {"null", {{"x", nullptr}}, false},  {"boolean false", {{"x", false}}, false},
        {"empty text", {{"x", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two section forms are complements: for each row exactly one of them keeps its body.
        EXPECT_EQ(PromptTemplates::evalWithConditions("A{{#x}}B{{/x}}C", c.values), c.truthy ? "ABC" : "AC");
        EXPECT_EQ(PromptTemplates::evalWithConditions("A{{^x}}B{{/x}}C", c.values), c.truthy ? "AC" : "ABC");
    }
}

// The nesting rows fit one pass over positive sections followed by one over inverted ones. A kept
// positive body is not searched again for positive sections, so the markers of {{#b}} inside
// {{#a}} survive as text even though b is true. An inverted section inside {{#a}} is still
// resolved.
TEST_F(PromptTemplatesTest, ConditionalExpansionEdges) {
    struct Case {
        const char* name;
        QString tpl;
        ValueMap values;
        QString expected;
    };
    // Null drops a section, yet a plain {{x}} writes the word "null", whereas a missing key leaves
    // the placeholder standing. A section without its own closing marker is left as it is, and so
    // is one whose key holds a character such as the hyphen.
    const std::vector<Case> cases = {
        {"body over lines", "a\n{{#x}}1\n2\n{{/x}}\nb", {{"x", true}}, "a\n1\n2\n\nb"},
        {"unclosed stays", "A{{#x}}B", {{"x", true}}, "A{{#x}}B"},
        {"closed by another key stays", "A{{#x}}B{{/y}}", {{"x", true}, {"y", true}}, "A{{#x}}B{{/y}}"},
        {"nested positive kept literally",
         "{{#a}}1{{#b}}2{{/b}}3{{/a}}",
         {{"a", true}, {"b", true}},
         "1{{#b}}2{{/b}}3"},
        {"inverted inside kept positive resolves", "{{#a}}1{{^b}}2{{/b}}3{{/a}}", {{"a", true}}, "123"},
        {"positive inside inverted resolves first", "{{^a}}1{{#b}}2{{/b}}3{{/a}}", {{"b", true}}, "123"},
        {"same key twice", "{{#x}}1{{/x}}-{{#x}}2{{/x}}", {{"x", "y"}}, "1-2"},
        {"plain keys inside kept sections", "{{#name}}Hi {{name}}{{/name}}", {{"name", "Ann"}}, "Hi Ann"},
        {"null writes null", "[{{x}}]{{#x}}no{{/x}}", {{"x", nullptr}}, "[null]"},
        {"typed values", "{{b}} {{n}}", {{"b", false}, {"n", 42}}, "false 42"},
        {"values from JSON",
         "{{#a}}{{a}} {{b}} {{c}} {{d}}{{/a}}{{^n}}-{{/n}}",
         {{"a", PromptValue::fromJson(Json::parse("5.0"))},
          {"b", PromptValue::fromJson(Json::parse("7"))},
          {"c", PromptValue::fromJson(Json::parse("\"t\""))},
          {"d", PromptValue::fromJson(Json::parse("false"))},
          {"n", PromptValue::fromJson(Json())}},
         "5.0 7 t false-"},
        {"non-word key is literal", "{{#a-b}}x{{/a-b}}", {{"a-b", true}}, "{{#a-b}}x{{/a-b}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PromptTemplates::evalWithConditions(c.tpl, c.values), c.expected);
    }
}

TEST_F(PromptTemplatesTest, LanguageIsChosenOnFirstReadAndAgainAfterClearCache) {
    chinese = false;
    PromptTemplates::clearCache();
    // The first read after clearCache asks the probe and keeps its answer for the calls that
    // follow.
    EXPECT_EQ(PromptTemplates::currentLanguage(), PromptLanguage::en);
    EXPECT_TRUE(PromptTemplates::titlePrompt().startsWith("Please generate a short title"));

    chinese = true;  // the UI switched, but nobody told the templates yet
    EXPECT_TRUE(PromptTemplates::titlePrompt().startsWith("Please generate"));
    PromptTemplates::clearCache();
    EXPECT_TRUE(PromptTemplates::titlePrompt().startsWith(QStringLiteral("请为以下对话")));
    // This text is the same in both languages, a bare placeholder line.
    EXPECT_EQ(PromptTemplates::postHistoryInstructionsPrompt(), "{{post_history_instructions}}\n");

    chinese = false;
    PromptTemplates::clearCache();
    EXPECT_EQ(PromptTemplates::currentLanguage(), PromptLanguage::en);
}

TEST_F(PromptTemplatesTest, OverridesReplaceTheBuiltInTextAndMayQuoteIt) {
    chinese = false;
    PromptTemplates::clearCache();
    const QString builtIn = PromptTemplates::titlePrompt();
    // Each {{original}} stands for the built-in text, so quoting it twice inserts it twice.
    const CustomPromptMap overrides{{"titlePrompt", "Before\n{{original}}\n{{original}}"},
                                    {"voicePrompt", "never used"}};
    EXPECT_EQ(PromptTemplates::withOverride(PromptKey::titlePrompt, overrides), "Before\n" + builtIn + "\n" + builtIn);
    // This call returns the override as stored, with {{original}} still unexpanded.
    EXPECT_EQ(PromptTemplates::overrideOrBuiltIn(PromptKey::titlePrompt, overrides),
              "Before\n{{original}}\n{{original}}");
    EXPECT_EQ(PromptTemplates::withOverride(PromptKey::memoryPrompt, overrides), PromptTemplates::memoryPrompt());
    // voicePrompt is not an editable key, so its entry in the map is ignored.
    EXPECT_EQ(PromptTemplates::withOverride(PromptKey::voicePrompt, overrides), PromptTemplates::voicePrompt());
    // An empty override still counts as one: the prompt becomes empty instead of falling back to
    // the built-in text.
    EXPECT_EQ(PromptTemplates::withOverride(PromptKey::titlePrompt, {{"titlePrompt", ""}}), "");

    // An entry that cannot serve as an override, here the number under "x", is left out without
    // losing the others.
    const auto fromJson = PromptTemplates::overridesFromJson(Json::parse(R"({"titlePrompt":"T","x":5})"));
    EXPECT_EQ(fromJson, (CustomPromptMap{{"titlePrompt", "T"}}));
}

TEST(PromptCatalogueTest, EnglishTextsHaveTheirStatedLength) {
    // Texts given line by line, whose every line ends with a line break.
    const std::vector<std::pair<PromptKey, int>> fullyGiven = {
        {PromptKey::rolePlaySystem, 691},
        {PromptKey::roleSettings, 567},
        {PromptKey::personalityPrompt, 125},
        {PromptKey::scenarioPrompt, 157},
        {PromptKey::messageExamplePrompt, 236},
        {PromptKey::maskSettings, 547},
        {PromptKey::postHistoryInstructionsPrompt, 30},
        {PromptKey::voicePrompt, 509},
        {PromptKey::memoryPrompt, 572},
        {PromptKey::knowledgeBasePrompt, 169},
        {PromptKey::notebookAutoLoadPrompt, 357},
        {PromptKey::eventDescriptionPrompt, 442},
        {PromptKey::titlePrompt, 230},
        {PromptKey::chatRewritePrompt, 597},
        {PromptKey::translatePrompt, 229},
        {PromptKey::imageContextSummaryPrompt, 417},
    };
    for (const auto& [key, length] : fullyGiven) {
        SCOPED_TRACE(promptKeyName(key).toStdString());
        const QString text = PromptTemplates::builtIn(key, PromptLanguage::en);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(text.endsWith('\n'));
    }
    // Texts given by structure: their length is kept too, since budgets are computed from it.
    const std::vector<std::pair<PromptKey, int>> byStructure = {
        {PromptKey::groupChatSystem, 1356},           {PromptKey::persistentMemoryPrompt, 989},
        {PromptKey::memoryExtractorPrompt, 1748},     {PromptKey::characterInfoExtractorPrompt, 1364},
        {PromptKey::eventCompletePrompt, 984},        {PromptKey::historySummaryPrompt, 983},
        {PromptKey::suggestedRepliesPrompt, 837},     {PromptKey::momentsGeneratorPrompt, 1548},
        {PromptKey::momentsCommentReplyPrompt, 1054}, {PromptKey::storyContinuationPrompt, 1015},
        {PromptKey::storyEndingPrompt, 1061},         {PromptKey::storySubsequentRewritePrompt, 1060},
        {PromptKey::storySingleRewritePrompt, 766},   {PromptKey::roleUpdateAISystemPrompt, 773},
        {PromptKey::imageToCharacterPrompt, 1303},    {PromptKey::livePageGeneratorPrompt, 8553},
        {PromptKey::livePageModifierPrompt, 6216},
    };
    for (const auto& [key, length] : byStructure) {
        SCOPED_TRACE(promptKeyName(key).toStdString());
        EXPECT_EQ(PromptTemplates::builtIn(key, PromptLanguage::en).size(), length);
    }
}

TEST(PromptCatalogueTest, BothLanguagesCarryTheSamePlaceholdersInTheSameOrder) {
    // The cast relies on the PromptKey values running from 0 upwards without gaps.
    for (int i = 0; i < kPromptKeyCount; ++i) {
        const auto key = PromptKey(i);
        SCOPED_TRACE(promptKeyName(key).toStdString());
        const QString en = PromptTemplates::builtIn(key, PromptLanguage::en);
        const QString zh = PromptTemplates::builtIn(key, PromptLanguage::zh);
        EXPECT_FALSE(en.isEmpty());
        // Comparing two booleans for inequality covers both cases: the texts must differ for each
        // key except postHistoryInstructionsPrompt, where they must be equal.
        EXPECT_NE(en == zh, key != PromptKey::postHistoryInstructionsPrompt) << "only one key is shared";
        // Section markers are part of these lists, so a translation can neither lose a value nor
        // reorder the conditions.
        EXPECT_EQ(placeholders(en), placeholders(zh));
        // The round trip also fails if two keys share a name, since that name can lead back to
        // only one of them.
        EXPECT_EQ(promptKeyFromName(promptKeyName(key)), key);
    }
    // The two length tables above list 16 + 17 = 33 keys, which leaves 32 once voicePrompt is
    // taken out.
    EXPECT_EQ(editablePromptKeys().size(), 32);
    EXPECT_FALSE(editablePromptKeys().contains(PromptKey::voicePrompt));
    EXPECT_EQ(placeholders(PromptTemplates::builtIn(PromptKey::voicePrompt, PromptLanguage::en)), QStringList());
}

TEST(PromptCatalogueTest, LinesThatLaterCodeParsesArePresent) {
    using L = PromptLanguage;
    struct Case {
        PromptKey key;
        L lang;
        const char* line;
    };
    // Each text must occur exactly as written, with its spaces, punctuation and line breaks, but
    // its position in the prompt is not checked.
    const std::vector<Case> cases = {
        {PromptKey::titlePrompt, L::zh, "<对话内容>\n{{conversation}}\n<对话内容>\n"},
        {PromptKey::chatRewritePrompt, L::zh, "</记忆参考>注意：参考资料仅用于补充细节{{/memory_reference}}"},
        {PromptKey::groupChatSystem, L::en, "\"...\""},
        {PromptKey::memoryExtractorPrompt, L::en, "<Known Information>\n{{memories}}\n</Known Information>"},
        {PromptKey::characterInfoExtractorPrompt, L::en,
         "1. Character notebook (category: character) current data: {{character_data}}\n"
         "2. Recent chat history: {{recent_chat_history}}"},
        {PromptKey::characterInfoExtractorPrompt, L::en, "Return only the JSON array without any additional text."},
        {PromptKey::persistentMemoryPrompt, L::en,
         "<Historical Chat Records>{{persistent_memory_content}}</Historical Chat Records>"},
        {PromptKey::eventCompletePrompt, L::en,
         "Event Title: {{event_title}}\nEvent Description: {{event_desp}}\n"
         "Completion Condition: {{complete_condition}}"},
        {PromptKey::historySummaryPrompt, L::en,
         "Please directly output the summary content, do not use any format markers:"},
        {PromptKey::momentsCommentReplyPrompt, L::en, "\n{{moment_content}}{{existing_comments}}{{chat_context}}\n"},
        {PromptKey::storyEndingPrompt, L::en,
         "   - Character dialogue: Character Name: Dialogue content (Character name must be one of: {{roles_list}})\n"
         "   - Narration: [Narration] Description content\n"},
        {PromptKey::storyContinuationPrompt, L::zh,
         "   - 角色对话：角色名: 对话内容（角色名必须是以下之一：{{roles_list}}）\n   - 旁白：[旁白] 描述内容\n"},
        {PromptKey::storySubsequentRewritePrompt, L::en,
         "summaries{{#suggestion}}\n\nSpecial Requirements: {{suggestion}}{{/suggestion}}{{#role_restriction}}\n\n"
         "Character Restrictions: {{role_restriction}}{{/role_restriction}}\n\n"
         "Please ensure output of exactly {{count}} lines of dialogue:\n"},
        {PromptKey::storySingleRewritePrompt, L::zh,
         "3. {{#is_aside}}格式：[旁白] 描述内容{{/is_aside}}{{^is_aside}}格式：{{current_role_name}}: 对话内容{{/is_aside}}"},
        {PromptKey::roleUpdateAISystemPrompt, L::en,
         "<Current Character Data>\n```\n{{role_data}}\n</Current Character Data>"},
        {PromptKey::roleUpdateAISystemPrompt, L::zh, "<当前角色数据>\n{{role_data}}\n</当前角色数据>"},
        {PromptKey::livePageModifierPrompt, L::en, "```json\n{{current_config}}\n```"},
        {PromptKey::livePageGeneratorPrompt, L::en, "<VOrelLivePageName>Name</VOrelLivePageName>\n"},
        {PromptKey::livePageGeneratorPrompt, L::en,
         "2. `ShowIcon` must be lowercase `true` or `false`\n"
         "3. `HtmlCode`, `DataDefine`, and `DataDemo` support multiline text"},
        {PromptKey::livePageModifierPrompt, L::en,
         "1. Output only tag content, do not include explanations or code fences\n"
         "2. `ShowIcon` must be `true` or `false`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(promptKeyName(c.key).toStdString() + " / " + c.line);
        EXPECT_TRUE(PromptTemplates::builtIn(c.key, c.lang).contains(QString::fromUtf8(c.line)));
    }
    // A closing tag must end its line, while an opening tag may be followed directly by its value,
    // as in the Name line above. Eight tags, two prompts and two languages make 32 combinations.
    const QStringList tags = {"Name", "Slug", "Icon", "ShowIcon", "HtmlCode", "DataDefine", "DataDemo", "Note"};
    for (auto key : {PromptKey::livePageGeneratorPrompt, PromptKey::livePageModifierPrompt})
        for (auto lang : {L::en, L::zh})
            for (const auto& t : tags) {
                const QString text = PromptTemplates::builtIn(key, lang);
                EXPECT_TRUE(text.contains("<VOrelLivePage" + t + ">") && text.contains("</VOrelLivePage" + t + ">\n"))
                    << promptKeyName(key).toStdString() << " " << t.toStdString();
            }
}

TEST(PromptCatalogueTest, TemplatesExpandTheWayTheirCallersUseThem) {
    // Naming the language here keeps the probe and the cache out of these checks.
    const auto en = [](PromptKey k) { return PromptTemplates::builtIn(k, PromptLanguage::en); };

    const QString role = PromptTemplates::eval(en(PromptKey::rolePlaySystem), {{"char", "Ann"}, {"user", "Bob"}});
    // Unknown keys would stay in the text, so finding no braces shows that char and user are all
    // this prompt needs.
    EXPECT_FALSE(role.contains("{{"));
    EXPECT_TRUE(role.contains("named \"Ann\""));

    // Empty suggestion and memory values drop their sections, but the line breaks around them
    // remain, hence the four in a row. The previous content "old" does not appear in the result
    // either. The time values come from the caller, not from the clock.
    const QString rewrite =
        PromptTemplates::evalWithConditions(en(PromptKey::chatRewritePrompt), {{"rewrite_suggestion", ""},
                                                                               {"previous_content", "old"},
                                                                               {"memory_reference", ""},
                                                                               {"year", "2025"},
                                                                               {"month", "1"},
                                                                               {"day", "2"},
                                                                               {"hour", "3"},
                                                                               {"minute", "4"},
                                                                               {"second", "5"}});
    EXPECT_EQ(rewrite,
              "Please refer to the rewrite suggestions (if any) and memory references to rewrite the content.\n\n\n\n"
              "<Request Send Time>2025-1-2 3:4:5</Request Send Time>\n"
              "Important: Never directly use the previously generated content\n");

    // The boolean is_aside picks one of two formats for item 3 through a positive and an inverted
    // section. Matching up to "\n4." shows that nothing of the other branch is left behind on that
    // line.
    const QString single = en(PromptKey::storySingleRewritePrompt);
    const QString aside =
        PromptTemplates::evalWithConditions(single, {{"is_aside", true}, {"current_role_name", "Ann"}});
    EXPECT_TRUE(aside.contains("3. Format: [Narration] Description content\n4."));
    EXPECT_FALSE(aside.contains("Ann: Dialogue content"));
    const QString speech =
        PromptTemplates::evalWithConditions(single, {{"is_aside", false}, {"current_role_name", "Ann"}});
    EXPECT_TRUE(speech.contains("3. Format: Ann: Dialogue content\n4."));
    // The heading belongs to an optional section, so without a value it disappears instead of
    // standing empty.
    EXPECT_FALSE(speech.contains("Special Requirements"));

    const QString ending = PromptTemplates::evalWithConditions(en(PromptKey::storyEndingPrompt), {{"count", "5"}});
    EXPECT_TRUE(
        ending.endsWith("do not add any explanations or summaries\n\n"
                        "Please ensure output of exactly 5 lines of dialogue:\n"));

    // With an empty map, {{char}} and {{user}} stay as literal text, and the optional last section
    // leaves nothing behind, not even a line break.
    const QString card = PromptTemplates::evalWithConditions(en(PromptKey::imageToCharacterPrompt), {});
    EXPECT_TRUE(card.endsWith("without any other text or code fences."));
    EXPECT_TRUE(card.contains("{{char}}") && card.contains("{{user}}"));
    // The blank line before the added information is part of the section, so it appears only
    // together with a description.
    const QString described =
        PromptTemplates::evalWithConditions(en(PromptKey::imageToCharacterPrompt), {{"user_description", "red hair"}});
    EXPECT_TRUE(described.endsWith("fences.\n\nAdditional information provided by user: red hair"));

    // The three values stand back to back in the template, so any separator has to come from the
    // caller's values. The real clock is in use here, which is why only a part without time is
    // compared.
    const QString reply = PromptTemplates::evalWithTime(en(PromptKey::momentsCommentReplyPrompt),
                                                        {{"moment_content", "Sunny day"},
                                                         {"existing_comments", "This is the first comment"},
                                                         {"chat_context", "No chat context"}});
    EXPECT_TRUE(reply.contains("\nSunny dayThis is the first commentNo chat context\n"));

    // The inserted page holds placeholders of its own, which must reach the output untouched. That
    // works because current_config is the sole entry; one for user placed after it would rewrite
    // the page as well.
    const QString config = R"({"htmlCode":"<p>{{user}} {{year}}</p>"})";
    const QString modifier = PromptTemplates::eval(en(PromptKey::livePageModifierPrompt), {{"current_config", config}});
    EXPECT_TRUE(modifier.contains(config));
}
