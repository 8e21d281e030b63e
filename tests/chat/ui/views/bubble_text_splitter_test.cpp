/*
 * Pins how a message is cut into markdown, think, details and live page pieces. describe()
 * flattens a list of pieces into one short string, so the main table can hold an input beside its
 * whole expected result, order included. The remaining tests call the single steps directly:
 * closing unclosed details tags, finding the end of a nested block, and recognising live page
 * tags. Those show offsets and parsed data that the short strings leave out.
 */
#include "chat/ui/views/bubble_text_splitter.h"

#include <gtest/gtest.h>

namespace vorel {
namespace {

using Kind = BubblePiece::Kind;

// A compact picture of the pieces: M(text) T(text|streaming) D(summary:body) L(slug).
QString describe(const std::vector<BubblePiece>& pieces) {
    // One space joins the pieces, so spaces and line breaks inside the brackets belong to the
    // piece itself.
    QStringList out;
    for (const auto& p : pieces) {
        switch (p.kind) {
        case Kind::Markdown:
            out << QStringLiteral("M(%1)").arg(p.text);
            break;
        case Kind::Think:
            out << QStringLiteral("T(%1%2)").arg(p.text, p.streaming ? QStringLiteral("|streaming") : QString());
            break;
        case Kind::Details:
            out << QStringLiteral("D(%1:%2)").arg(p.summary, p.text);
            break;
        case Kind::LivePage:
            // Only the slug is shown; the parsed body is compared in DetectsLivePageTags.
            out << QStringLiteral("L(%1)").arg(p.slug);
            break;
        }
    }
    return out.join(u' ');
}

// Input and expected text are UTF-8 and have to be decoded with fromUtf8, as one row holds Unicode
// spaces and a byte-order mark. The name only labels a failure.
struct SplitCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Blank text beside a block makes no piece, but an empty message still gives one empty markdown
// piece. Text that is kept is not trimmed: between two details blocks, mid keeps both its line
// breaks.
TEST(BubbleTextSplitter, SplitsMessagesIntoPieces) {
    // A live page needs a closed tag, a quoted slug that is not empty and a JSON object as its
    // body; otherwise the tag stays as markdown. The cut can still happen there: the row with bad
    // JSON gives two markdown pieces, the text before and the tag. An empty body differs again:
    // its tag vanishes beside other text but stays when it is the whole message.
    const SplitCase cases[] = {
        {"plain markdown", "**hi**", "M(**hi**)"},
        {"empty", "", "M()"},
        {"streaming think", "<think>abc", "T(abc|streaming)"},
        {"closed think with text around", "pre\n<think>x</think>post", "M(pre\n) T(x) M(post)"},
        {"only the first think is split", "<think>a</think>b<think>c</think>", "T(a) M(b<think>c</think>)"},
        {"blank text around think makes no piece", "  \n<think>a</think>\n ", "T(a)"},
        {"stray closing think before the opening one leaves it open", "</think>x<think>y",
         "M(</think>x) T(y|streaming)"},
        {"unclosed details is repaired", "<details><summary>A</summary>x", "D(A:x)"},
        {"details without summary", "<details>body</details>", "D(Details:body)"},
        {"nested details stay in the parent",
         "<details><summary>A</summary>o<details><summary>B</summary>i</details></details>",
         "D(A:o<details><summary>B</summary>i</details>)"},
        {"markdown between two blocks",
         "<details><summary>A</summary>1</details>\nmid\n<details><summary>B</summary>2</details>   ",
         "D(A:1) M(\nmid\n) D(B:2)"},
        {"closing tag before the only opening tag", "x</details><details>y", "M(x</details>) D(Details:y)"},
        {"summary close before summary open", "<details></summary>a<summary>b</details>",
         "D(Details:</summary>a<summary>b)"},
        {"text in front of summary is dropped", "<details>lost<summary>S</summary>kept</details>", "D(S:kept)"},
        {"think inside the text between details", "<think>t</think>\n<details><summary>S</summary>b</details>",
         "T(t) D(S:b)"},
        {"livepage between details blocks",
         "<details><summary>A</summary>1</details>\n<LivePage slug=\"shop\">{\"a\":1}</LivePage>\nafter",
         "D(A:1) L(shop) M(\nafter)"},
        {"livepage tag with bad json stays text", "x <LivePage slug=\"s\">{oops</LivePage>",
         "M(x ) M(<LivePage slug=\"s\">{oops</LivePage>)"},
        {"livepage tag with an empty body yields nothing but its text", "a<LivePage slug=\"s\"> </LivePage>", "M(a)"},
        {"only an empty livepage tag", "<LivePage slug=\"s\"></LivePage>", "M(<LivePage slug=\"s\"></LivePage>)"},
        {"fenced livepage tag", "```html\n<LivePage slug=\"s\">{\"k\":\"v\"}</LivePage>\n```", "L(s)"},
        {"case-insensitive tag", "<livepage slug=\"s\">{}</LIVEPAGE>", "L(s)"},
        {"array json is not a livepage", "<LivePage slug=\"s\">[1]</LivePage>",
         "M(<LivePage slug=\"s\">[1]</LivePage>)"},
        {"unclosed livepage is plain text", "<LivePage slug=\"s\">{}", "M(<LivePage slug=\"s\">{})"},
        {"empty slug is no tag", "<LivePage slug=\"\">{}</LivePage>", "M(<LivePage slug=\"\">{}</LivePage>)"},
        {"body trimmed of Unicode spaces and the byte-order mark",
         "<LivePage slug=\"s\">\u3000\uFEFF{\"k\":1}\u00A0</LivePage>", "L(s)"},
        {"fence word with a sign is not unwrapped", "```c++\n<LivePage slug=\"s\">{}</LivePage>\n```",
         "M(```c++\n) L(s) M(\n```)"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide those after it.
    for (const auto& c : cases)
        EXPECT_EQ(describe(BubbleTextSplitter::split(QString::fromUtf8(c.input))), QString::fromUtf8(c.expected))
            << c.name;
}

// Each repair here appends a line break and a closing tag at the end. Order matters, not just the
// count: "</details><details>a" has one tag of each sort and still gains a closing tag, because
// the first one closes nothing.
TEST(BubbleTextSplitter, RepairsDetailsStructure) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"no tags", "no tags"},
        {"<details>a", "<details>a\n</details>"},
        {"<details><details>a</details>", "<details><details>a</details>\n</details>"},
        {"</details><details>a", "</details><details>a\n</details>"},
        {"<details>a</details>", "<details>a</details>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BubbleTextSplitter::fixIncompleteDetailsTags(QString::fromUtf8(c.input)),
                  QString::fromUtf8(c.expected))
            << c.input;
}

// The opening tag is 9 characters and the closing one 10, so the outer closing tag starts at 31 in
// this text of 42. The search passes over the inner closing tag at 20.
TEST(BubbleTextSplitter, FindsNestingAwareEnds) {
    const QString text = QStringLiteral("<details>a<details>b</details>c</details>d");
    const auto end = BubbleTextSplitter::findMatchingDetailsEnd(text, 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(text.mid(*end), QStringLiteral("</details>d"));
    // The only closing tag belongs to the inner block, so the outer one has no end.
    EXPECT_FALSE(BubbleTextSplitter::findMatchingDetailsEnd(QStringLiteral("<details>a<details>b</details>"), 0));

    const auto blocks = BubbleTextSplitter::parseDetailsBlocks(text);
    // The nested block is not listed on its own; it stays part of the outer one.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].startIndex, 0);
    // endIndex lies just past the closing tag, at 41, while findMatchingDetailsEnd gives the start
    // of that tag, 31.
    EXPECT_EQ(blocks[0].endIndex, text.size() - 1);
}

// Extra spaces inside the tag are accepted, a slug without quotes is not.
TEST(BubbleTextSplitter, DetectsLivePageTags) {
    EXPECT_TRUE(BubbleTextSplitter::hasLivePageTag(QStringLiteral("x <LivePage  slug=\"a\" >{}</LivePage>")));
    EXPECT_FALSE(BubbleTextSplitter::hasLivePageTag(QString()));
    EXPECT_FALSE(BubbleTextSplitter::hasLivePageTag(QStringLiteral("<LivePage slug=a>{}</LivePage>")));
    const auto pieces = BubbleTextSplitter::splitLivePages(QStringLiteral("<LivePage slug=\"a\">{\"n\":2}</LivePage>"));
    // Stops the test here if the count is wrong, since the next line indexes the first piece.
    ASSERT_EQ(pieces.size(), 1u);
    // Compares parsed values, so the spacing of the JSON text plays no part.
    EXPECT_EQ(pieces[0].data, Json::parse(R"({"n":2})"));
}

}  // namespace
}  // namespace vorel
