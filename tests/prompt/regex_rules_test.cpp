/*
 * Checks text rewriting by regular expressions at two levels. applySingleRegex matches a pattern
 * by JavaScript rules and expands the replacement, while RegexScript adds a notebook lookup, a
 * JSON form, equality and a hash. A pattern that is invalid or runs too long gives the input back
 * unchanged along with an error or a limit mark, so one bad rule cannot damage a message.
 */
#include "prompt/js_regex.h"
#include "prompt/regex_script.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <unordered_set>

using namespace vorel;

namespace {

struct ApplyCase {
    const char* name;
    QString pattern;
    QString replacement;
    QString input;
    QString expected;
};

void runCases(const std::vector<ApplyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegexResult r = applySingleRegex(c.input, c.pattern, c.replacement);
        // A failed call returns its input, which would satisfy a row whose expected text equals
        // the input, such as "[] matches nothing"; hence the separate check.
        EXPECT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.text, c.expected);
    }
}

// Fields not set here keep their defaults, and the JSON and toString tests below spell those
// defaults out.
RegexScript sampleRule() {
    RegexScript r;
    r.id = "7c0e1f5a-1111-4222-8333-944445555666";
    r.scriptName = "Names";
    r.findRegex = R"(\[(\w+)\])";
    r.replaceString = "$1";
    return r;
}

}  // namespace

TEST(RegexMatchingTest, ReplacementTemplates) {
    // All digits after a dollar form one number: with three groups, "$12" means the absent group
    // 12 and gives nothing, where JavaScript would read group 1 and a "2". {{match}} is filled in
    // before the references are expanded, so a matched "$1" becomes a reference itself and
    // vanishes if the pattern has no group.
    runCases({
        {"group reference", R"((\d+))", "[$1]", "a12b34", "a[12]b[34]"},
        {"group that did not take part", "(a)|(b)", "<$2>", "ab", "<><b>"},
        {"group beyond the pattern", "(a)(b)", "$3", "xaby", "xy"},
        {"digit run is never split", "(a)(b)(c)", "$12", "abc", ""},
        {"$0 is the whole match", "b+", "[$0]", "abbc", "a[bb]c"},
        {"escaped reference keeps its backslash", "(a)", R"(\$1)", "xa", R"(x\$1)"},
        {"match placeholder", "o", "{{match}}!", "foo", "fo!o!"},
        {"matched text is expanded too", R"(\$\d)", "{{match}}", "a$1", "a"},
        {"empty replacement deletes", R"(\d)", "", "a1b2", "ab"},
        {"literal replacement keeps braces and backslashes", "x", R"({{a}}\n\1)", "x", R"({{a}}\n\1)"},
        {"dollar without digit stays, $& included", "b", "$&-$x-$", "abc", "a$&-$x-$c"},
        {"named group by number", R"((?<y>\d{4})-(\d\d))", "$2/$1", "on 2025-03", "on 03/2025"},
    });
}

TEST(RegexMatchingTest, JavaScriptSemantics) {
    const QString zw = QStringLiteral("\u3000");
    // Patterns behave as if the global, multi-line and dot-all flags were set and the Unicode flag
    // was not, so one emoji is two matches of ".". For "a*" on "baaac" the matches are the empty
    // one before b, "aaa", the empty one before c and the empty one at the end, giving "-b--c-".
    runCases({
        {"multi-line anchors", "^x", "y", "x1\nx2", "y1\ny2"},
        {"dot-all", "a.b", "-", "a\nb", "-"},
        {"case-sensitive", "abc", "-", "ABC abc", "ABC -"},
        {"empty matches advance one unit", "x*", "-", "abc", "-a-b-c-"},
        {"empty match right after a match", "a*", "-", "baaac", "-b--c-"},
        {"lookbehind", R"((?<=\$)\d+)", "#", "cost $42 and 7", "cost $# and 7"},
        {"negative lookbehind", R"((?<!\d)7)", "#", "17 7", "17 #"},
        {"lookahead", R"(\w+(?=!))", "X", "hey you!", "hey X!"},
        {"white space is Unicode", R"(\s+)", "_", "a\u00A0b" + zw + "c\td", "a_b_c_d"},
        {"non-space class", R"(\S+)", "w", "ab\u00A0cd", "w\u00A0w"},
        {"white space inside a class", R"([\s,]+)", "|", "a ,\u2028b", "a|b"},
        {"[^] matches anything", "<[^]*?>", "", "a<\n>b", "ab"},
        {"[] matches nothing", "a[]", "-", "a", "a"},
        {"\\u escape", R"(\u0041)", "a", "BAB", "BaB"},
        {"unknown letter escapes are the letter", R"(\e\p\y)", "-", "epy", "-"},
        {"vertical tab", R"(\v)", "|", "a\vb", "a|b"},
        {"unset backreference matches empty", R"((a)?b\1)", "-", "b", "-"},
        {"code units, not code points", ".", "x", QStringLiteral("\U0001F600"), "xx"},
        {"backslash-escaped bracket in class", R"([\]x]+)", "-", "a]x]b", "a-b"},
    });
}

TEST(RegexMatchingTest, InvalidPatternIsReportedAndChangesNothing) {
    // "a)(b" would become valid if it were wrapped in a group, so it has to be judged as given.
    // The unbounded lookbehind is legal in JavaScript but is refused here.
    for (const QString pattern : {"(", "a)(b", "a{2,1}", "(?<=a+)b", "x\\"}) {
        SCOPED_TRACE(pattern.toStdString());
        const RegexResult r = applySingleRegex("text", pattern, "x");
        EXPECT_FALSE(r.ok());
        // This flag separates a pattern that ran too long from one that is malformed.
        EXPECT_FALSE(r.limitHit);
        EXPECT_EQ(r.text, "text");
    }
}

TEST(RegexMatchingTest, CatastrophicBacktrackingStopsAtTheLimit) {
    const QString text = QString(20000, 'a') + "!";
    // The final "!" makes each alternative fail at the end of the run. A run of n letters can be
    // split by (a+)+ in 2^(n-1) ways, so trying them all would not finish.
    for (const QString pattern : {"(a+)+$", "(a|aa)+$", "(x+x+)+y|(a*)*b"}) {
        SCOPED_TRACE(pattern.toStdString());
        QElapsedTimer t;
        t.start();
        const RegexResult r = applySingleRegex(text, pattern, "-");
        EXPECT_TRUE(r.limitHit) << r.error.toStdString();
        EXPECT_EQ(r.text, text) << "a rule that hits a limit changes nothing";
        EXPECT_LT(t.elapsed(), 10'000) << "bounded, not exponential";
    }
}

TEST(RegexMatchingTest, ManyCostlyAttemptsStopAtTheTimeBudget) {
    // Each start position backtracks a little under the per-attempt limit; together they would take
    // most of a minute.
    QString text;
    while (text.size() < 100'000) text += QString(18, 'x') + "z";
    QElapsedTimer t;
    t.start();
    // Each run of x ends at a "z", so neither "y" nor the end of a line can follow and an attempt
    // fails only after its splits are tried.
    const RegexResult r = applySingleRegex(text, "(x+x+)+(?:y|$)", "-");
    EXPECT_TRUE(r.limitHit) << r.error.toStdString();
    EXPECT_EQ(r.text, text);
    EXPECT_LT(t.elapsed(), 10'000);
}

TEST(RegexScriptTest, AppliesWithNotebookKeysAndSkipsBrokenRules) {
    RegexScript rule = sampleRule();
    rule.useReplaceStringAsNotebookKey = true;
    const auto notebook = [](const QString& key) { return key == "Alice" ? QStringLiteral("a tall knight") : key; };
    // The key looked up is the expanded replacement, "Alice", not the template "$1". The lookup
    // returns an unknown key unchanged, so "Bob" stays as plain text.
    EXPECT_EQ(rule.applyTo("[Alice] waves", notebook), "a tall knight waves");
    EXPECT_EQ(rule.applyTo("[Bob] waves", notebook), "Bob waves");

    RegexScript literal = sampleRule();
    literal.replaceString = "[hidden]";
    literal.useReplaceStringAsNotebookKey = true;
    // A replacement without references goes through the lookup too.
    EXPECT_EQ(literal.applyTo("[Alice]", [](const QString& k) { return k + "?"; }), "[hidden]?");

    RegexScript broken = sampleRule();
    broken.findRegex = "([";
    EXPECT_EQ(broken.applyTo("[Alice] waves"), "[Alice] waves");
}

TEST(RegexScriptTest, PlacementTexts) {
    // Only the exact text "BEFORE_TO_DATABASE" selects the database; the other texts fall back to
    // beforeToApi, even the name that regexPlacementName returns. Stored rules therefore need
    // regexPlacementText.
    const std::vector<std::pair<QString, RegexPlacement>> cases = {
        {"BEFORE_TO_API", RegexPlacement::beforeToApi},    {"BEFORE_TO_DATABASE", RegexPlacement::beforeToDatabase},
        {"beforeToDatabase", RegexPlacement::beforeToApi}, {"to_db", RegexPlacement::beforeToApi},
        {"to_api", RegexPlacement::beforeToApi},           {"before_to_database", RegexPlacement::beforeToApi},
    };
    for (const auto& [text, placement] : cases)
        EXPECT_EQ(regexPlacementFromString(text), placement) << text.toStdString();
    EXPECT_EQ(regexPlacementText(RegexPlacement::beforeToDatabase), "BEFORE_TO_DATABASE");
    EXPECT_EQ(regexPlacementName(RegexPlacement::beforeToDatabase), "beforeToDatabase");
}

TEST(RegexScriptTest, JsonFormRoundTripsWithNullsForAbsentValues) {
    const RegexScript rule = sampleRule();
    const Json j = rule.toJson();
    // Comparing the dumped text fixes the key order and shows that absent values are written as
    // null, not left out.
    EXPECT_EQ(dumpCompact(j),
              R"({"id":"7c0e1f5a-1111-4222-8333-944445555666","scriptName":"Names","findRegex":"\\[(\\w+)\\]",)"
              R"("replaceString":"$1","useReplaceStringAsNotebookKey":false,"notebookCategory":"character",)"
              R"("placement":"BEFORE_TO_API","enabled":true,"minDepth":null,"maxDepth":null,"group":null})");
    EXPECT_EQ(RegexScript::fromJson(j), rule);

    RegexScript full = rule;
    full.placement = RegexPlacement::beforeToDatabase;
    // A depth of 0 is a real value and must not come back as absent.
    full.minDepth = 0;
    full.maxDepth = 3;
    full.group = "g";
    full.enabled = false;
    EXPECT_EQ(RegexScript::fromJson(full.toJson()), full);
    EXPECT_EQ(rule.toString(),
              "RegexScript(id: 7c0e1f5a-1111-4222-8333-944445555666, scriptName: Names, "
              "placement: BEFORE_TO_API, enabled: true)");
}

TEST(RegexScriptTest, FromJsonDefaultsAndFailures) {
    const Json minimal =
        Json::parse(R"({"id":"1","scriptName":"n","findRegex":"a","replaceString":"","placement":"x"})");
    const auto read = RegexScript::fromJson(minimal);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->notebookCategory, "character");
    EXPECT_TRUE(read->enabled);
    EXPECT_FALSE(read->useReplaceStringAsNotebookKey);
    EXPECT_EQ(read->placement, RegexPlacement::beforeToApi);
    EXPECT_FALSE(read->minDepth || read->maxDepth || read->group);

    // Null in a field that has a default means the same as leaving it out, and unknown keys are
    // ignored.
    Json withNulls = minimal;
    withNulls["enabled"] = nullptr;
    withNulls["notebookCategory"] = nullptr;
    withNulls["extra"] = 5;
    EXPECT_EQ(RegexScript::fromJson(withNulls), read);

    // Values of the wrong type are refused, not converted, and the error has to name the field.
    const std::vector<std::pair<const char*, Json>> failures = {
        {"enabled", "true"}, {"id", nullptr}, {"scriptName", 3},   {"minDepth", 1.5},
        {"maxDepth", "2"},   {"group", 5},    {"placement", true}, {"useReplaceStringAsNotebookKey", "false"},
    };
    for (const auto& [key, value] : failures) {
        Json bad = minimal;
        bad[key] = value;
        QString error;
        EXPECT_FALSE(RegexScript::fromJson(bad, &error).has_value()) << key;
        EXPECT_TRUE(error.contains(key)) << error.toStdString();
    }
    Json missing = minimal;
    missing.erase("findRegex");
    EXPECT_FALSE(RegexScript::fromJson(missing).has_value());
    EXPECT_FALSE(RegexScript::fromJson(Json::array()).has_value());
}

TEST(RegexScriptTest, EqualityAndHashCoverEveryField) {
    const RegexScript a = sampleRule();
    RegexScript zeroDepth = a;
    zeroDepth.minDepth = 0;
    RegexScript emptyGroup = a;
    emptyGroup.group = QString();
    // An absent depth differs from 0 and an absent group from an empty one, so the set must keep
    // all four rules.
    const std::vector<RegexScript> distinct = {a, a.copyWith(false), zeroDepth, emptyGroup};
    std::unordered_set<RegexScript> set(distinct.begin(), distinct.end());
    EXPECT_EQ(set.size(), distinct.size());
    EXPECT_EQ(set.count(sampleRule()), 1u);
    EXPECT_EQ(a.copyWith(false).copyWith(true), a);
    EXPECT_EQ(qHash(a), qHash(sampleRule()));
}
