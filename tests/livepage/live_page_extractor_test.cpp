/*
 * Checks how page tags are found in chat text, read into slug and JSON data, cut out, and turned
 * into a run of text and card segments. The table tests feed one text per case to a static
 * LivePageExtractor function and compare a short string that a local helper builds from the
 * returned list. The tests share no state, so their order is free. The last one times the split of
 * a long generated reply.
 */
#include "livepage/live_page_extractor.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace vorel;

namespace {

// "T(text)" and "L(slug:data)" for each segment, joined by blanks.
QString describe(const QList<LivePageSegment>& segments) {
    QStringList out;
    for (const LivePageSegment& s : segments)
        out << (s.type == LivePageSegment::Type::Text ? QStringLiteral("T(%1)").arg(s.content)
                                                      : QStringLiteral("L(%1:%2)").arg(s.slug, dumpCompact(s.data)));
    return out.join(u' ');
}

QString slugs(const QList<LivePageMatch>& matches) {
    QStringList out;
    for (const LivePageMatch& m : matches) out << m.slug;
    return out.join(u',');
}

}  // namespace

TEST(LivePageExtractor, FindsTagsWithTheirDataAndOffsets) {
    const QString one = QStringLiteral(R"(<LivePage slug="a">{"x":1}</LivePage>)");
    const QList<LivePageMatch> single = LivePageExtractor::extractFromContent(one);
    ASSERT_EQ(single.size(), 1);
    EXPECT_EQ(single[0].slug, "a");
    EXPECT_EQ(single[0].data, (Json{{"x", 1}}));
    EXPECT_EQ(single[0].startIndex, 0);
    // endIndex is one past the closing tag, so a text that is nothing but the tag ends at its
    // size, and endIndex - startIndex is the length that mid() needs.
    EXPECT_EQ(single[0].endIndex, one.size());

    // Offsets are QString indices: an emoji before the tag counts two.
    const QString afterEmoji = QStringLiteral("😀 ") + one;
    const QList<LivePageMatch> shifted = LivePageExtractor::extractFromContent(afterEmoji);
    ASSERT_EQ(shifted.size(), 1);
    // The emoji is a surrogate pair, two QChar units, and the blank is one: 2 + 1 = 3.
    EXPECT_EQ(shifted[0].startIndex, 3);
    EXPECT_EQ(afterEmoji.mid(shifted[0].startIndex, shifted[0].endIndex - shifted[0].startIndex), one);

    struct Case {
        const char* name;
        QString text;
        QString found;  // slugs extractFromContent returns
        bool hasTag;
    };
    // The two answers can differ: a well-formed tag counts for hasLivePageTag whatever its body
    // holds, while extractFromContent returns it when the trimmed body parses as a JSON object.
    // [1] is valid JSON but no object, so it gives a tag and no slug. With a closing tag inside a
    // string, the body stops at {"t":" and fails to parse.
    const Case cases[] = {
        {"any letter case of tag and attribute", QStringLiteral(R"(<livepage SLUG="Ab">{}</LIVEPAGE>)"), "Ab", true},
        {"single quotes are no tag", QStringLiteral("<LivePage slug='a'>{}</LivePage>"), "", false},
        {"another attribute first is no tag", QStringLiteral(R"(<LivePage id="1" slug="a">{}</LivePage>)"), "", false},
        {"no blank before slug is no tag", QStringLiteral(R"(<LivePageslug="a">{}</LivePage>)"), "", false},
        {"blank body is skipped but still a tag", QStringLiteral(R"(<LivePage slug="a">  </LivePage>)"), "", true},
        {"array body is skipped", QStringLiteral(R"(<LivePage slug="a">[1]</LivePage>)"), "", true},
        {"invalid json is skipped", QStringLiteral(R"(<LivePage slug="a">{x</LivePage>)"), "", true},
        {"body trimmed of Unicode spaces and the byte-order mark",
         QStringLiteral("<LivePage slug=\"a\">\u3000\uFEFF{\"k\":1}\u00A0\n</LivePage>"), "a", true},
        {"Unicode space between name and attribute", QStringLiteral("<LivePage\u3000slug=\"a\">{}</LivePage>"), "a",
         true},
        {"closing tag inside a JSON string ends the body",
         QStringLiteral(R"(<LivePage slug="a">{"t":"</LivePage>"}</LivePage>)"), "", true},
        {"fenced tags are found in place", QStringLiteral("```json\n<LivePage slug=\"f\">{}</LivePage>\n```"), "f",
         true},
        {"two tags in order", QStringLiteral(R"(<LivePage slug="a">{}</LivePage> x <LivePage slug="b">{}</LivePage>)"),
         "a,b", true},
        {"unclosed tag", QStringLiteral(R"(<LivePage slug="a">{})"), "", false},
        {"empty text", QString(), "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slugs(LivePageExtractor::extractFromContent(c.text)), c.found) << c.name;
        EXPECT_EQ(LivePageExtractor::hasLivePageTag(c.text), c.hasTag) << c.name;
    }
}

TEST(LivePageExtractor, ReadsOnlyTheLastMessageAndLaterTagsWin) {
    // The last message is the user's, so the role plays no part in the choice. The slug "old" of
    // the earlier message must not show up in the result.
    const Json messages = Json::array(
        {Json{{"role", "assistant"}, {"content", R"(<LivePage slug="old">{"a":1}</LivePage>)"}},
         Json{{"role", "user"},
              {"content", R"(<LivePage slug="s">{"a":1}</LivePage><LivePage slug="s">{"a":2}</LivePage>)"}}});
    // The second "s" replaces the first: {"a":1} gives way to {"a":2}, and the result holds one
    // entry per slug.
    EXPECT_EQ(LivePageExtractor::extractFromMessages(messages), (Json{{"s", Json{{"a", 2}}}}));
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array()), Json::object());
    EXPECT_EQ(LivePageExtractor::extractFromMessages(Json::array({Json{{"role", "user"}}})), Json::object());
}

TEST(LivePageExtractor, RemovesTagsAndTrims) {
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QStringLiteral(R"(Hello <LivePage slug="a">{}</LivePage>)")),
              "Hello");
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QString()), QString());
    // The body x is no JSON, yet the tag goes: removal looks at the tag's form and not at its
    // data.
    EXPECT_EQ(LivePageExtractor::removeLivePageTags(QStringLiteral(R"(a<livepage slug="b">x</LIVEPAGE>c)")), "ac");
}

TEST(LivePageExtractor, SplitsTextAndCards) {
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    const QString tag = QStringLiteral(R"(<LivePage slug="s">{"k":1}</LivePage>)");
    // A blank piece is dropped, but a piece with other characters keeps its outer white space.
    // Code fence marks vanish when the fence holds one tag and nothing else. A tag with an array
    // body becomes a text segment of its own, and one with a blank body is dropped, unless that
    // would leave no segment: then the whole text comes back as one.
    const Case cases[] = {
        {"text around keeps its own line feeds", QStringLiteral("a\n") + tag + QStringLiteral(" \nb "),
         QStringLiteral("T(a\n) L(s:{\"k\":1}) T( \nb )")},
        {"blank pieces give no segment", QStringLiteral(" \n") + tag + QStringLiteral("\n ") + tag,
         QStringLiteral("L(s:{\"k\":1}) L(s:{\"k\":1})")},
        {"fence around one tag is unwrapped", QStringLiteral("```json\n") + tag + QStringLiteral("\n```"),
         QStringLiteral("L(s:{\"k\":1})")},
        {"fence word is ASCII only", QStringLiteral("```jsön\n") + tag + QStringLiteral("\n```"),
         QStringLiteral("T(```jsön\n) L(s:{\"k\":1}) T(\n```)")},
        {"fence with other text keeps its marks", QStringLiteral("```\nsee ") + tag + QStringLiteral("\n```"),
         QStringLiteral("T(```\nsee ) L(s:{\"k\":1}) T(\n```)")},
        {"invalid body stays as text", QStringLiteral(R"(x<LivePage slug="s">[1]</LivePage>)"),
         QStringLiteral(R"(T(x) T(<LivePage slug="s">[1]</LivePage>))")},
        {"empty body disappears", QStringLiteral(R"(x<LivePage slug="s"> </LivePage>)"), QStringLiteral("T(x)")},
        {"only empty tags: the whole text", QStringLiteral(R"(<LivePage slug="s"></LivePage>)"),
         QStringLiteral(R"(T(<LivePage slug="s"></LivePage>))")},
        {"no tag", QStringLiteral("plain"), QStringLiteral("T(plain)")},
        {"empty", QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(LivePageExtractor::splitContentWithLivePages(c.text)), c.expected) << c.name;
}

// A streamed reply is split again at every render: a long reply full of tags must stay cheap.
TEST(LivePageExtractor, SplitsALongReplyQuickly) {
    QString reply;
    // One filler is 60 QChar units; 67 of them make 4,020, and 50 rounds make 201,000 before the
    // tags are counted, just over the length asserted below.
    const QString filler =
        QStringLiteral("Some words of the reply, with a bit of **markdown** and 中文. ").repeated(67);
    // arg() fills both %1 places with the same number, so slug p7 carries n = 7.
    for (int i = 0; i < 50; ++i)
        reply += filler + QStringLiteral("<LivePage slug=\"p%1\">{\"n\":%1,\"t\":\"x\"}</LivePage>\n").arg(i);
    ASSERT_GE(reply.size(), 200 * 1000);
    (void)LivePageExtractor::splitContentWithLivePages(reply);  // warm the pattern's compiled form
    QElapsedTimer timer;
    constexpr int kRounds = 20;
    timer.start();
    // Each split gives 50 texts and 50 cards: a line feed after a tag joins the next filler, and
    // the one after the last tag is blank and gives no segment. 20 rounds of 100 make 2,000.
    qsizetype segments = 0;
    for (int i = 0; i < kRounds; ++i) segments += LivePageExtractor::splitContentWithLivePages(reply).size();
    const double msPerSplit = double(timer.nsecsElapsed()) / 1e6 / kRounds;
    EXPECT_EQ(segments, kRounds * 100);
    std::cout << "split of " << reply.size() << " characters with 50 tags: " << msPerSplit << " ms" << std::endl;
    // bench/livepage_split.cpp measures it (about 0.6 ms here); this only catches a split that
    // turned quadratic, with room for a loaded machine or a sanitizer build.
    EXPECT_LT(msPerSplit, 25.0);
}
