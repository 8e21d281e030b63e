/*
 * Fixes what is left of a reply for the search index and for speech, and how the thinking log
 * stores its entries. Both filters drop reasoning and status bars, but the index filter then thins
 * the text down to words while the speech filter selects a part by a type name. The log is shared
 * by all its callers, so its test clears it before the first check and again at the end.
 */
#include "prompt/content_filter.h"
#include "prompt/role_talk_filter.h"
#include "prompt/thinking_log.h"

#include <gtest/gtest.h>

using namespace vorel;

// ASCII letters and digits and Chinese characters stay, and runs of white space shrink to one
// blank. Punctuation vanishes without leaving a blank, so "a,b" becomes "ab"; kana and accented
// letters go too, which turns "次の日 café" into "次日 caf".
TEST(ContentFilterTest, KeepsOnlyIndexableWords) {
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"mixed reply",
         "<think>plan</think><b>你好，世界！</b> Hello, World 42 😀\n\t次の日 café\n<statusBar><HP>80</HP></statusBar>",
         "你好世界 Hello World 42 次日 caf"},
        {"lone < swallows up to >", "keep <this and that> rest", "keep rest"},
        {"comma joins words", "a,b", "ab"},
        {"full-width forms and symbols vanish", "ＡＢＣ１２３ ★ ok", "ok"},
        {"white space only", " \n\t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentFilter::filterForIndexing(c.input), c.expected);
    }
}

// The quote modes join the phrases they find with one blank and skip empty or unclosed ones.
// Hidden parts must go before the phrases are picked, or the quoted "secret" inside the think
// block would be spoken. Brackets end at the first close: "a(b(c)d)e" loses "(b(c)" and gives
// "ad)e".
TEST(RoleTalkFilterTest, SpeaksThePartTheRoleChose) {
    struct Case {
        const char* name;
        QString type;
        QString input;
        QString expected;
    };
    // The three spellings of the zero width space are interchangeable: a phrase opened by one may
    // be closed by another, as "two" is here.
    const QString zw = QStringLiteral("\u200B");
    const std::vector<Case> cases = {
        {"half quotes, none", "inside_half_quotes", "He waves.", ""},
        {"half quotes, two phrases", "inside_half_quotes", "He waves. \"Hi!\" Then \"Bye\n now\" and \"\" \"open",
         "Hi! Bye\n now"},
        {"quotes alias", "inside_quotes", "a \"x\" b", "x"},
        {"full quotes", "inside_full_quotes", "他说：\u201C你好\u201D，又说\u201C再见\u201D", "你好 再见"},
        {"corner brackets", "inside_corner_brackets", "「早上好」她笑了「走吧」", "早上好 走吧"},
        {"zero width spaces and entities", "inside_zero_width_spaces",
         "x" + zw + "one" + zw + "y&#8203;two&#x200B;z&ZeroWidthSpace;three&#8203;", "one two three"},
        {"outside brackets", "outside_brackets", "（微笑）你好[挥手]，朋友(smiles){x}!", "你好，朋友!"},
        {"brackets not balanced", "outside_brackets", "a(b(c)d)e [f", "ad)e [f"},
        {"unknown type is outside brackets", "whisper", "hi (aside)", "hi "},
        {"pictographs dropped", "outside_brackets", "Good ☀ night 🌙✨ ok ⬛", "Good  night  ok "},
        {"never spoken parts", "outside_brackets",
         "<think>secret</think>Hello<details><fakecot/>cot</details>\n<statusBar><HP>1</HP></statusBar>"
         "<LivePage slug=\"card\">{\"a\":1}</LIVEPAGE>",
         "Hello"},
        {"never spoken in quote mode", "inside_half_quotes",
         "<think>\"secret\"</think>\"Hi\"<statusBar>\"bar\"</statusBar><livepage SLUG=\"x\" >\"p\"</livepage>", "Hi"},
        {"streaming thinking", "outside_brackets", "Hi <think>still \"going", "Hi "},
        {"a tag with a Unicode space before its attribute is no speech either", "outside_brackets",
         "Hi<LivePage\u3000slug=\"x\">\uFEFF{}</LivePage>", "Hi"},
        {"a tag in single quotes is no tag and is spoken", "outside_brackets", "<LivePage slug='x'>y</LivePage>",
         "<LivePage slug='x'>y</LivePage>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoleTalkFilter::filterByType(c.input, c.type), c.expected);
    }
    // A role without the "speech_content_filter" setting gets the outside-brackets behaviour.
    EXPECT_EQ(RoleTalkFilter::filter("hi (aside)", Json::object()), "hi ");
    EXPECT_EQ(RoleTalkFilter::filter("a \"b\" (c)", Json::parse(R"({"speech_content_filter":"inside_half_quotes"})")),
              "b");
}

TEST(ThinkingLogTest, AppendsSnapshotsAndClears) {
    ThinkingLog::clear();
    EXPECT_EQ(ThinkingLog::getLogsAsString(), "");
    // An empty text adds no entry, so it cannot put a blank line into the joined log.
    ThinkingLog::log("");
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
    ThinkingLog::log("first");
    ThinkingLog::log("second\nline");
    // The snapshot must be a copy: it is compared after clear() and still holds its two entries,
    // the second with its own line break.
    const QStringList snapshot = ThinkingLog::logs();
    EXPECT_EQ(ThinkingLog::getLogsAsString(), "first\nsecond\nline");
    ThinkingLog::clear();
    EXPECT_EQ(snapshot, (QStringList{"first", "second\nline"}));
    EXPECT_TRUE(ThinkingLog::logs().isEmpty());
}
