/*
 * Checks TextDiff in two ways: its edits must rebuild both texts, and they must equal those of the
 * Python diff-match-patch library. generatedPairs() draws the texts from a fixed seed, so a
 * failing pair comes back on the next run; mutate() makes the second text a near copy of the first
 * in about four pairs of five. describe() turns edits into one string that can be compared and
 * printed. reference() hands all pairs to a single Python process, and the comparison is skipped
 * when it returns nothing. The last tests cover emoji and the change to whole lines when time runs
 * out.
 */
#include "core/text_diff.h"
#include "core/json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <optional>

namespace vorel::test {
namespace {

using Op = TextDiff::Operation;
using namespace std::chrono_literals;

QString describe(const TextDiff::Edits& edits) {
    QString out;
    for (const auto& e : edits)
        out += (e.operation == Op::Equal    ? QStringLiteral("=")
                : e.operation == Op::Insert ? QStringLiteral("+")
                                            : QStringLiteral("-")) +
               QLatin1Char('[') + e.text + QStringLiteral("] ");
    return out;
}

// A piece that starts with a low surrogate or ends with a high one was cut through the middle of a
// character. Empty pieces are passed over first, because front() and back() need at least one
// unit.
bool splitsASurrogatePair(const TextDiff::Edits& edits) {
    for (const auto& e : edits)
        if (!e.text.isEmpty() && (e.text.front().isLowSurrogate() || e.text.back().isHighSurrogate())) return true;
    return false;
}

// Debian's python3-diff-match-patch: diff_main followed by diff_cleanupSemantic, with a time limit
// (so the half-match speed-up is on, as in ours) that neither side can reach: with one second, a
// slow run (a loaded machine, a sanitizer build) ran out of time on one side only and compared a
// cut-short diff with a finished one. nullopt when it is not installed.
std::optional<std::vector<TextDiff::Edits>> reference(const QList<QPair<QString, QString>>& pairs) {
    static const char* script = R"PY(
import json, sys
from diff_match_patch import diff_match_patch
d = diff_match_patch()
d.Diff_Timeout = 3600
out = []
for a, b in json.load(sys.stdin):
    diffs = d.diff_main(a, b)
    d.diff_cleanupSemantic(diffs)
    out.append(diffs)
sys.stdout.write(json.dumps(out))
)PY";
    // The Debian package installs for the system's Python, and another python3 that comes first in
    // the PATH might not find the module.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import diff_match_patch")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return std::nullopt;
    Json input = Json::array();
    for (const auto& [a, b] : pairs) input.push_back(Json::array({toStd(a), toStd(b)}));
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script)});
    p.write(QByteArray::fromStdString(input.dump()));
    // json.load reads to the end of its input, so without closing this side the script would wait
    // until the 60 seconds are over.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
    const auto parsed = parseJson(p.readAllStandardOutput());
    if (!parsed) return std::nullopt;
    std::vector<TextDiff::Edits> out;
    for (const Json& diffs : *parsed) {
        TextDiff::Edits edits;
        // The cast holds only while Operation has the library's numbers: -1 for delete, 0 for
        // equal and 1 for insert.
        for (const Json& d : diffs) edits.push_back({Op(d[0].get<int>()), toQ(d[1].get<std::string>())});
        out.push_back(edits);
    }
    return out;
}

// A text of `length` characters drawn from a small alphabet, so that two texts share many pieces:
// letters, spaces, punctuation, line breaks, a Chinese character and an emoji (two UTF-16 units).
QString randomText(QRandomGenerator& random, int length) {
    // The space stands twice among the twelve pieces, so it is drawn one time in six. An emoji
    // adds two units, so the string's size() can exceed `length`.
    static const QStringList pieces{"a", "b", "c", " ", " ", ".", ",", "\n", "猫", "😀", "x", "y"};
    QString s;
    for (int i = 0; i < length; ++i) s += pieces[int(random.bounded(pieces.size()))];
    return s;
}

// `text` with a few insertions, deletions and replacements.
QString mutate(QRandomGenerator& random, QString text) {
    // The edits work on code points, so that none of them can cut an emoji in half.
    QList<uint> points = text.toUcs4();
    const int edits = 1 + int(random.bounded(6));
    for (int i = 0; i < edits; ++i) {
        const int at = points.isEmpty() ? 0 : int(random.bounded(points.size() + 1));
        const QList<uint> piece = randomText(random, 1 + int(random.bounded(8))).toUcs4();
        switch (random.bounded(3)) {
        case 0:
            for (int k = 0; k < piece.size(); ++k) points.insert(at + k, piece[k]);
            break;
        case 1:
            // `at` may be one past the last point, and the piece may be longer than what is left,
            // so the count is limited: with 10 points, `at` 8 and a piece of 5, two are removed.
            points.remove(at, qMin<qsizetype>(piece.size(), points.size() - at));
            break;
        default:
            points.remove(at, qMin<qsizetype>(1, points.size() - at));
            points.insert(at, piece.front());
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

QList<QPair<QString, QString>> generatedPairs(int count, quint32 seed) {
    QRandomGenerator random(seed);
    QList<QPair<QString, QString>> pairs;
    for (int i = 0; i < count; ++i) {
        // The upper bound is excluded, so a text has 1 to 259 pieces.
        const QString a = randomText(random, int(random.bounded(1, 260)));
        pairs.append({a, random.bounded(5) == 0 ? randomText(random, int(random.bounded(1, 200))) : mutate(random, a)});
    }
    return pairs;
}

TEST(TextDiffTest, KeptAndInsertedPiecesRebuildTheNewTextAndKeptAndDeletedTheOld) {
    auto pairs = generatedPairs(400, 7);
    pairs << qMakePair(QString(), QString()) << qMakePair(QStringLiteral("same"), QStringLiteral("same"))
          << qMakePair(QString(), QStringLiteral("all new")) << qMakePair(QStringLiteral("all gone"), QString());
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE((a + QStringLiteral(" → ") + b).toStdString());
        // Time the character diff never runs out of, however slow the run.
        const TextDiff::Result result = TextDiff::compare(a, b, 1h);
        EXPECT_FALSE(result.lineLevel);
        EXPECT_EQ(TextDiff::beforeText(result.edits), a);
        EXPECT_EQ(TextDiff::afterText(result.edits), b);
        EXPECT_FALSE(splitsASurrogatePair(result.edits)) << describe(result.edits).toStdString();
        // The hour given above keeps compare() from changing to whole lines, so the line diff is
        // called by itself.
        const TextDiff::Edits lines = TextDiff::lineDiff(a, b);
        EXPECT_EQ(TextDiff::beforeText(lines), a);
        EXPECT_EQ(TextDiff::afterText(lines), b);
    }
}

TEST(TextDiffTest, EditsEqualTheReferenceImplementationWithSemanticCleanup) {
    QList<QPair<QString, QString>> pairs{
        {"The cat came.", "The hat came."},
        {"The cat came.", "The cat c ame back."},
        {"abcxxx", "xxxdef"},
        {"xxxabc", "defxxx"},
        {"mouse", "sofas"},
        {"Apples are a fruit.", "Bananas are also fruit."},
        {"I am the very model of a modern major general.", "`Twas brillig, and the slithy toves did gyre."},
        {"Hello world.\n\nGoodbye world.", "Hello there.\n\nGoodbye world."},
        {"她喜欢安静的下午，读书喝茶。", "她喜欢热闹的夜晚，唱歌跳舞。"},
        {R"({
  "name": "Alice",
  "personality": "quiet and shy",
  "alternate_greetings": [
    "Hi."
  ]
})",
         R"({
  "name": "Alice",
  "personality": "cheerful, lively and a little mischievous",
  "scenario": "A seaside town in summer"
})"},
    };
    // Long texts take the line pass first.
    QString longA, longB;
    for (int i = 0; i < 40; ++i) {
        longA += QStringLiteral("Line %1 of the role's background story, told calmly.\n").arg(i);
        longB += (i % 7 == 3) ? QStringLiteral("A rewritten line %1 with new words in it!\n").arg(i)
                              : QStringLiteral("Line %1 of the role's background story, told calmly.\n").arg(i);
    }
    pairs << qMakePair(longA, longB);
    pairs.append(generatedPairs(150, 11));

    const auto expected = reference(pairs);
    if (!expected) GTEST_SKIP() << "python3-diff-match-patch is not installed";
    int checked = 0;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        // Python counts code points and so do we; texts with an emoji sit in the random pairs too.
        SCOPED_TRACE((pairs[i].first + QStringLiteral(" → ") + pairs[i].second).toStdString());
        const TextDiff::Result result = TextDiff::compare(pairs[i].first, pairs[i].second, 1h);
        EXPECT_EQ(describe(result.edits), describe((*expected)[size_t(i)]));
        ++checked;
    }
    EXPECT_EQ(checked, pairs.size());
}

TEST(TextDiffTest, AChangedEmojiIsReplacedWholeAlthoughBothShareTheirFirstUnit) {
    // U+1F600 and U+1F603 both start with the unit 0xD83D.
    const TextDiff::Result result =
        TextDiff::compare(QStringLiteral("I feel 😀 today"), QStringLiteral("I feel 😃 today"), 1000ms);
    // A comparison unit by unit would keep the shared 0xD83D as equal and replace only the second
    // units, leaving halves that are not characters.
    const TextDiff::Edits expected{{Op::Equal, QStringLiteral("I feel ")},
                                   {Op::Delete, QStringLiteral("😀")},
                                   {Op::Insert, QStringLiteral("😃")},
                                   {Op::Equal, QStringLiteral(" today")}};
    EXPECT_EQ(describe(result.edits), describe(expected));
}

TEST(TextDiffTest, ACharacterDiffOutOfTimeGivesWayToWholeLines) {
    QRandomGenerator random(3);
    QString a, b;
    // Each side gets 600 x 60 = 36,000 random pieces with little in common, far more than a
    // character diff can finish in the 1 ms given below.
    for (int i = 0; i < 600; ++i) {
        a += randomText(random, 60) + QLatin1Char('\n');
        b += randomText(random, 60) + QLatin1Char('\n');
    }
    const TextDiff::Result result = TextDiff::compare(a, b, 1ms);
    ASSERT_TRUE(result.lineLevel);
    EXPECT_EQ(TextDiff::beforeText(result.edits), a);
    EXPECT_EQ(TextDiff::afterText(result.edits), b);
    // The last piece is left out, since a text's last line need not end in a break. The test is i
    // + 1 < size() because size() - 1 would wrap around to a huge number for an empty result.
    for (size_t i = 0; i + 1 < result.edits.size(); ++i)
        EXPECT_TRUE(result.edits[i].text.endsWith(QLatin1Char('\n'))) << "piece " << i << " is not whole lines";
}

}  // namespace
}  // namespace vorel::test
