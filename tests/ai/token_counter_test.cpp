/*
 * Checks token counts against a table of reference values, then the sums for messages and whole
 * contexts, first by direct calls and then through the awaited asynchronous one. The tests share
 * the one counter that instance() returns. The later sums reuse two rows of the table as plain
 * numbers, 4 for "Hello, world!" and 30 for the Chinese sentence, so a change to either text must
 * be carried into them.
 */
#include "ai/token_counter.h"
#include "ai/ai_error.h"

#include "support/ai_test_support.h"

#include <gtest/gtest.h>

using namespace vorel;

namespace {

// Expected counts were produced once with the npm `tiktoken` package (cl100k_base, ordinary
// encoding) by bench/tiktoken_reference.js `counts`; the benchmark re-checks a 1.5 MB corpus
// against the same package on every run.
struct TokenCase {
    const char* name;
    // UTF-8, read up to its first zero byte, so a case cannot hold an embedded NUL.
    const char* text;
    int tokens;
};

const TokenCase kCases[] = {
    {"empty", "", 0},
    {"role user", "user", 1},
    {"role assistant", "assistant", 1},
    {"role system", "system", 1},
    {"ascii", "Hello, world!", 4},
    {"contractions", "I'm sure you've seen what they'll do; we'd rather not. It's HE'S and THEY'RE.", 24},
    {"chinese", "你好，世界！今天天气怎么样？我们一起去公园散步吧。", 30},
    {"japanese and korean", "日本語のテキストも混ざっています。한국어도 있습니다.", 23},
    {"emoji with modifiers and joiners", "Emoji: 😀👍🏽👨‍👩‍👧‍👦🇨🇳 ✨🔥", 38},
    {"whitespace runs", "   leading and trailing   \n\n\n   \t\t  ", 8},
    {"long digit runs", "12345678901234567890 3.14159 1,000,000 007", 20},
    {"mixed line ends", "a\r\nb\rc\n\r\nd", 8},
    {"special token text is plain", "<|endoftext|> is plain text here", 11},
    {"accented and other scripts", "Ünïcödé çàfé naïve résumé Ελληνικά русский текст", 29},
    {"code", "    def foo(x):\n        return x ** 2  # comment\n", 15},
    {"punctuation runs", "!!!???...,,,;;;:::", 7},
    {"unicode spaces", "\u00a0\u2003nbsp and em space\u3000全角空格", 12},
    {"long repeated letter",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     15},
    {"long cjk piece",
     "这是一个很长的中文句子没有任何标点符号用来测试长片段的字节对合并是否与参考实现完全一致并且速度足够快这样我们就可以放心地使用它了再加一些文字让它超过一百个字节",
     82},
    // Letters and numbers new in Unicode 15 and 15.1, beside punctuation and other letters.
    {"cjk extension h then punctuation", "\U00031350\U00031351!", 9},
    {"punctuation then cjk extension h", "!\U00031350\U00031351", 9},
    {"latin letter joined by cjk extension h", "a\U00031350 b", 6},
    {"cjk extension i", "\U0002EBF0\U0002EBF1,\U0002EBF2", 13},
    {"latin letter joined by cjk extension i", "x\U0002EBF0.", 6},
    {"kawi letters", "\U00011F04\U00011F05!\U00011F06", 13},
    {"kawi digits", "\U00011F50\U00011F51\U00011F52\U00011F53", 16},
    {"nag mundari letters", "\U0001E4D0\U0001E4D1?", 9},
    {"kaktovik numerals", "\U0001D2C0\U0001D2C1\U0001D2C2\U0001D2C3", 12},
    {"cjk extension h inside chinese", "中文\U00031350，好", 8},
};

}  // namespace

TEST(TokenCounterTest, CountsMatchTheReferenceEncoder) {
    auto& counter = TokenCounter::instance();
    // Stops here without an encoding, so that missing data shows as one failure with its path and
    // not as a run of wrong counts.
    ASSERT_TRUE(counter.hasEncoding()) << TokenCounter::encodingPath().toStdString();
    for (const TokenCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(counter.countTokens(QString::fromUtf8(c.text)), c.tokens);
    }
}

TEST(TokenCounterTest, MessagesAddThreeEachAndThreeForTheContext) {
    auto& counter = TokenCounter::instance();
    // "user" is 1 token, the empty content 0, and the message itself 3.
    EXPECT_EQ(counter.countMessageTokens("user", ""), 1 + 3);
    // The 3 tokens of the context are counted even when it holds no messages.
    EXPECT_EQ(counter.countContextTokens(Json::array()), 3);
    const Json messages = Json::parse(
        R"([{"role":"system","content":"Hello, world!"},{"role":"user","content":"你好，世界！今天天气怎么样？我们一起去公园散步吧。"}])");
    // 8 for the system message, 34 for the user's and 3 for the context: 45.
    EXPECT_EQ(counter.countContextTokens(messages), (1 + 4 + 3) + (1 + 30 + 3) + 3);
    // A missing content and one that is not a string are both errors; neither counts as empty
    // text.
    EXPECT_THROW((void)counter.countContextTokens(Json::parse(R"([{"role":"user"}])")), AIError);
    EXPECT_THROW((void)counter.countContextTokens(Json::parse(R"([{"role":"user","content":5}])")), AIError);
}

TEST(TokenCounterTest, LongContextsCountOnAWorkerThread) {
    Json messages = Json::array();
    for (int i = 0; i < 200; ++i)
        messages.push_back(Json{{"role", "user"}, {"content", "你好，世界！今天天气怎么样？我们一起去公园散步吧。"}});
    // Each message is 34 tokens, so 200 of them and the context make 6803.
    EXPECT_EQ(test::await(TokenCounter::instance().countContextTokensAsync(messages)), 200 * (1 + 30 + 3) + 3);
    // An error raised during the asynchronous count must reach whoever awaits it, with the same
    // type as in the direct call.
    EXPECT_THROW(
        (void)test::await(TokenCounter::instance().countContextTokensAsync(Json::parse(R"([{"role":"user"}])"))),
        AIError);
}
