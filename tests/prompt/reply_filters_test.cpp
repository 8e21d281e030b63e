/*
 * Pins down how the prompt filters clean a model's reply: hidden reasoning, marked details blocks,
 * code fences and status bars are cut from the text, while status fields and JSON values are read
 * out of it. The tests call static or free functions, mainly over tables of input and exact
 * expected output, so they need no set-up or order among themselves. SCOPED_TRACE names the
 * failing row while the loop carries on. Many rows fix what must stay untouched, such as unclosed
 * or differently cased tags.
 */
#include "prompt/cot_details_filter.h"
#include "prompt/json_extractor.h"
#include "prompt/markdown_utils.h"
#include "prompt/status_bar_extractor.h"
#include "prompt/think_tag_filter.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {
struct TextCase {
    const char* name;
    QString input;
    QString expected;
};
}  // namespace

// Closed blocks go first, then an unterminated one is cut to the end of the text. The last row
// shows why the order matters: taking the inner block out of "<thi<think>x</think>nk>tail" leaves
// "<think>tail", which the second step removes whole.
TEST(ThinkTagFilterTest, RemovesClosedAndStreamingThinkingBlocks) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"closed, text, unterminated", "<think>plan\nsteps</think>Hi<think>still stream", "Hi"},
        {"no tags keeps blanks", "  plain text \n", "  plain text \n"},
        {"shortest block first", "<think>a</think>X<think>b</think>Y", "XY"},
        {"nested opening ends at first close", "<think>a<think>b</think>c</think>d", "c</think>d"},
        {"unterminated only", "before <think>partial reasoning", "before "},
        {"upper case stays", "<THINK>x</THINK>y", "<THINK>x</THINK>y"},
        {"attributes stay", "<think a=1>x</think>y", "<think a=1>x</think>y"},
        {"stray close stays", "a</think>b", "a</think>b"},
        {"removal joins a new opening tag", "<thi<think>x</think>nk>tail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThinkTagFilter::filter(c.input), c.expected);
    }
    // With true as second argument the remaining text is tidied as well: the line break becomes
    // one space and the blanks at both ends go.
    EXPECT_EQ(ThinkTagFilter::filter("<think>x</think>  line one\nline two  ", true), "line one line two");
    EXPECT_EQ(ThinkTagFilter::filter("", true), "");
}

// Feeds every prefix of a reply, as a stream would deliver it, so that no cut point leaks the
// reasoning.
TEST(ThinkTagFilterTest, StreamingPrefixesNeverShowReasoning) {
    const QString reply = "<think>I should greet.</think>Hello there!";
    for (qsizetype n = 0; n <= reply.size(); ++n) {
        const QString shown = ThinkTagFilter::filter(reply.left(n));
        SCOPED_TRACE(n);
        // At n = 3 the text "<th" is not yet a tag and may show, so a prefix of "<think>" is
        // accepted too; an empty result passes both checks.
        EXPECT_TRUE(QString("Hello there!").startsWith(shown) || QString("<think>").startsWith(shown))
            << shown.toStdString();
    }
}

// A details block goes only when it holds the fakecot marker. An opening pairs with the first
// close after it, so in the nested row the outer opening takes "1<details><fakecot>2" along and
// "3</details>" remains.
TEST(CotDetailsFilterTest, RemovesOnlyMarkedDetailsBlocks) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"summary without marker stays", "<details><summary>S</summary>body</details>x",
         "<details><summary>S</summary>body</details>x"},
        {"marked block goes with its summary", "a<details open><summary>Thinking</summary><fakecot/>r</details>b",
         "ab"},
        {"marker any case and blanks", "a<DETAILS><FakeCot  />r</Details>b", "ab"},
        {"marker with slash and blank", "a<details><fakecot />r</details>b", "ab"},
        {"nested ends at first close", "<details>1<details><fakecot>2</details>3</details>", "3</details>"},
        {"unclosed stays", "<details><fakecot>r", "<details><fakecot>r"},
        {"two blocks, one marked", "<details>keep</details>|<details><fakecot>x</details>", "<details>keep</details>|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filterCotDetails(c.input), c.expected);
    }
}

// The fence's language word goes only when it is a known one in lower case, and it needs no word
// boundary after it: "golang" loses "go" and keeps "lang". Blanks up to the last line break after
// the word go too, later ones stay, and the whole result is trimmed.
TEST(MarkdownUtilsTest, CleanCodeBlocks) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"intro and json fence", "Here it is:\n```json\n{\"a\":1}\n```\n", "Here it is:\n{\"a\":1}"},
        {"css word", "```css\nbody { color: red; }\n```", "body { color: red; }"},
        {"unknown word stays as first line", "```typescript\nlet a = 1;\n```", "typescript\nlet a = 1;"},
        {"upper case JSON stays", "```JSON\n{}\n```", "JSON\n{}"},
        {"longest word wins", "```javascript\nx()\n```", "x()"},
        {"letters after word stay", "```golang\nfunc\n```", "lang\nfunc"},
        {"no word", "```\n[1]\n```", "[1]"},
        {"blanks after last break stay", "x```json \n\n  {}```", "x  {}"},
        {"inline without break", "a ```json{}``` b", "a {} b"},
        {"unclosed only trimmed", "  ```json\n{\"a\":1}\n", "```json\n{\"a\":1}"},
        {"two fences", "```json\n1\n``` and ```xml\n<a/>\n```", "1\n and <a/>"},
        {"no fence", "  {\"a\": 1}  ", "{\"a\": 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MarkdownUtils::cleanCodeBlocks(c.input), c.expected);
    }
}

TEST(StatusBarExtractorTest, RemoveStatusBarTags) {
    const std::vector<TextCase> cases = {
        {"empty", "", ""},
        {"block at end, trimmed", "Hello!\n<statusBar><HP>80</HP></statusBar>\n", "Hello!"},
        {"every block up to its first close", "a<statusBar>1</statusBar>b<statusBar>2</statusBar>c", "abc"},
        {"unclosed stays", "a <statusBar><HP>1</HP>", "a <statusBar><HP>1</HP>"},
        {"case sensitive", "a<statusbar>x</statusbar>", "a<statusbar>x</statusbar>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusBarExtractor::removeStatusBarTags(c.input), c.expected);
    }
}

// Of the last message only the first status bar is read, even inside a code fence; an earlier
// message's bar is no fallback.
TEST(StatusBarExtractorTest, FieldsOfTheLastMessageOnly) {
    auto fields = [](const char* messagesJson) {
        QStringList out;
        for (const auto& [k, v] : StatusBarExtractor::extractFromMessages(Json::parse(messagesJson)))
            out << k + "=" + v;
        return out;
    };
    EXPECT_EQ(fields("[]"), QStringList());
    EXPECT_EQ(fields(R"([{"content":"Walk.\n<statusBar>\n <HP> 80 </HP>\n<Mood>calm</Mood>\n</statusBar>"}])"),
              (QStringList{"HP=80", "Mood=calm"}));
    EXPECT_EQ(fields(R"([{"content":"<statusBar><HP>80</HP></statusBar>"},{"content":"no bar"}])"), QStringList());
    // A message without content, or with a number there as in the last check, gives no fields
    // instead of an error.
    EXPECT_EQ(fields(R"([{"role":"user"}])"), QStringList());
    EXPECT_EQ(fields(R"([{"content":"```xml\n<statusBar><HP>5</HP></statusBar>\n```"}])"), QStringList{"HP=5"});
    EXPECT_EQ(fields(R"([{"content":"<statusBar><A>1</A></statusBar><statusBar><B>2</B></statusBar>"}])"),
              QStringList{"A=1"});
    // A is empty at first and so takes no place; the later A=2 stores it, behind C.
    EXPECT_EQ(fields(R"([{"content":"<statusBar><A></A><B>x</b><C>3</C><A>2</A></statusBar>"}])"),
              (QStringList{"C=3", "A=2"}))
        << "empty value and mismatched case are not stored; a repeated name keeps its first position";
    // Tags inside a value stay as raw text, and the field name is everything between the angle
    // brackets, attribute included.
    EXPECT_EQ(fields(R"([{"content":"<statusBar><Out><In>1</In></Out><Lvl x=\"1\">2</Lvl x=\"1\"></statusBar>"}])"),
              (QStringList{"Out=<In>1</In>", "Lvl x=\"1\"=2"}));
    EXPECT_EQ(fields(R"([{"content":42}])"), QStringList());
}

// A start that leads to no valid value is passed over: "[note]" does not parse, and {"a":{"b":1},}
// fails as a whole, so the search goes on inside it and finds {"b":1}.
TEST(JsonExtractorTest, FindsValuesInsideProse) {
    struct Case {
        const char* name;
        QString text;
        const char* expected;  // the list of found values as JSON
    };
    const std::vector<Case> cases = {
        {"remark before object", "[note] Result: {\"a\":1} done", R"([{"a":1}])"},
        {"brace inside string", "x {\"a\":\"}\",\"b\":[1,{\"c\":2}]} y", R"([{"a":"}","b":[1,{"c":2}]}])"},
        {"escaped quote inside string", R"(say {"q":"he said \"}\" ok"} end)", R"([{"q":"he said \"}\" ok"}])"},
        {"array then object", "first [1,2] then {\"k\":true}", R"([[1,2],{"k":true}])"},
        {"none", "no json here { nor [ there", "[]"},
        {"trailing comma skipped to inner values", "{\"a\":{\"b\":1},}", R"([{"b":1}])"},
        {"unbalanced prefix", "{{\"a\":1}", R"([{"a":1}])"},
        {"chinese around", "结果如下：{\"名字\":\"莉莉\"}。", R"([{"名字":"莉莉"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json found = Json::array();
        for (auto& v : JsonExtractor::extractJson(c.text)) found.push_back(v);
        EXPECT_EQ(found, Json::parse(c.expected));
    }
    EXPECT_TRUE(JsonExtractor::extractFirstJson("nothing").is_null());
    EXPECT_EQ(JsonExtractor::extractFirstJson("a [1] {\"b\":2}"), Json::parse("[1]"));
    EXPECT_EQ(JsonExtractor::findBalancedEnd(u"{[}]", 0), 2) << "only brackets of the opening kind count";
    // The closing brace sits inside a string and does not count, so no end is found and the result
    // is -1.
    EXPECT_EQ(JsonExtractor::findBalancedEnd(u"{\"}\"", 0), -1);
}
