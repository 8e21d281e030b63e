/*
 * Tests the ad blocker on three things: its verdict on a URL, the hiding rules that it picks for a
 * page and the script that it makes of them. Verdicts are also compared with a plain loop over
 * matchesRule(), so that the compiled matcher and the single-rule check cannot drift apart. Hiding
 * rules enter through addTestRule(), are chosen by domain and end up in a script, which node runs
 * against a stub document to show the selectors it really uses. Tests that need node are skipped
 * where it is not installed.
 */
#include "browser/ad_blocker_service.h"

#include "plugins/json_preference_store.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace vorel::test {
namespace {

TEST(AdBlockerService, RequestRulesAnswerAsTheRuleLoop) {
    struct Case {
        const char* name;
        QStringList block;
        QStringList whitelist;
        const char* url;
        bool blocked;
    };
    // Some answers are less than obvious. "||tracker.net/pixel" also blocks tracker.net/other,
    // because only the part before the slash counts. In a wildcard rule other signs keep their
    // meaning in a regular expression: the dot in "/ads*x.gif" matches the Y of "adsZxYgif", and
    // "ban*|pop" matches "popup" by its second half alone. "/ads(*" has an unclosed parenthesis
    // and so matches nothing, not even a URL with that text.
    const Case cases[] = {
        {"host rule in the host", {"||ads.example.com^"}, {}, "https://ads.example.com^/x.js", true},
        {"host rule up to its slash", {"||tracker.net/pixel"}, {}, "https://tracker.net/other", true},
        {"host rule text in the query", {"||tracker.net"}, {}, "https://site.org/?ref=tracker.net", true},
        {"host rule elsewhere", {"||tracker.net"}, {}, "https://tracker.org/", false},
        {"substring, case-sensitive", {"/banner/"}, {}, "https://a.com/Banner/x.png", false},
        {"substring", {"/banner/"}, {}, "https://a.com/banner/x.png", true},
        {"wildcard", {"/ads/*.gif"}, {}, "https://a.com/ads/top/big.gif", true},
        {"wildcard keeps '.' as any character", {"/ads*x.gif"}, {}, "https://a.com/adsZxYgif", true},
        {"wildcard without its literal part", {"/promo*.js"}, {}, "https://a.com/x.js", false},
        {"invalid wildcard never matches", {"/ads(*"}, {}, "https://a.com/ads(/x", false},
        {"wildcard with an alternation", {"ban*|pop"}, {}, "https://a.com/popup", true},
        {"whitelist wins", {"||cdn.example"}, {"/allowed/"}, "https://cdn.example/allowed/a.js", false},
        {"whitelist elsewhere", {"||cdn.example"}, {"/allowed/"}, "https://cdn.example/other/a.js", true},
        {"wildcard whitelist", {"||cdn.example"}, {"/ok/*.js"}, "https://cdn.example/ok/a/b.js", false},
        {"empty URL", {"a"}, {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh blocker for each row, since rules add up and those of one row would change the
        // verdict of the next.
        AdBlockerService blocker;
        for (const QString& r : c.block) blocker.addBlockRule(r);
        for (const QString& r : c.whitelist) blocker.addWhitelistRule(r);
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(blocker.shouldBlockUrl(url), c.blocked);
        // The plain rule loop answers the same.
        bool loop = false;
        if (!url.isEmpty()) {
            bool allowed = false;
            // The whole whitelist is read before any block rule is tried, as one match in it
            // overrules them all.
            for (const QString& r : c.whitelist) allowed = allowed || AdBlockerService::matchesRule(url, r);
            for (const QString& r : c.block) loop = loop || (!allowed && AdBlockerService::matchesRule(url, r));
        }
        EXPECT_EQ(loop, c.blocked);
    }
}

// Many rules sharing prefixes and suffixes: the automaton must find every one the loop finds.
TEST(AdBlockerService, CompiledListAgreesWithTheLoopOverManyRules) {
    AdBlockerService blocker;
    QStringList rules;
    // Gives 900 rules. The numbers make many of them beginnings of others, such as "||ad1" with
    // "||ad17", and the factor 7 leaves gaps to test.
    for (int i = 0; i < 300; ++i) {
        rules << QStringLiteral("||ad%1.net").arg(i) << QStringLiteral("/b%1/x").arg(i * 7)
              << QStringLiteral("/w%1/*.js").arg(i);
    }
    for (const QString& r : rules) blocker.addBlockRule(r);
    // Near misses stand beside hits: /b49/x is a rule (7 * 7) but /b48/x is not, and ad300 lies
    // just past the last number, 299. "sad2.network" holds the text "ad2.net" inside longer words,
    // and "/b7/xx" runs on after its rule.
    const QStringList urls = {"https://ad17.net/a",      "https://x.com/b49/x",      "https://x.com/b48/x",
                              "https://x.com/w3/q/z.js", "https://x.com/w3/q/z.css", "https://ad300.net/",
                              "https://sad2.network/",   "https://x.com/b7/xx"};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        bool loop = false;
        for (const QString& r : rules) loop = loop || AdBlockerService::matchesRule(url, r);
        EXPECT_EQ(blocker.shouldBlockUrl(url), loop);
    }
}

TEST(AdBlockerService, HidingRulesFollowTheDomainAndTheRuleForm) {
    AdBlockerService blocker;
    blocker.addTestRule(QStringLiteral("##.everywhere"));
    blocker.addTestRule(QStringLiteral("example.com##.site"));
    // With two separators the rule is kept in the list but yields no selector for the addresses
    // below. The next one has no separator and is not kept at all.
    blocker.addTestRule(QStringLiteral("a##b##c"));
    blocker.addTestRule(QStringLiteral("no rule"));
    blocker.addTestRule(QStringLiteral("example.com##.site"));  // already present: ignored
    EXPECT_EQ(blocker.getAllCssRules(), (QStringList{"##.everywhere", "example.com##.site", "a##b##c"}));

    struct Case {
        const char* url;
        QStringList selectors;
    };
    // A domain covers its subdomains in any letter case, but has to start at a dot and end the
    // host: badexample.com and example.com.evil.org both fail. Text that is no URL still gets the
    // rules of a domain it contains.
    const Case cases[] = {
        {"https://example.com/page", {".everywhere", ".site"}},
        {"https://img.EXAMPLE.com/page", {".everywhere", ".site"}},
        {"https://badexample.com/", {".everywhere"}},
        {"https://example.com.evil.org/", {".everywhere"}},
        {"not a url with example.com", {".everywhere", ".site"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(blocker.getCssRulesForUrl(QString::fromUtf8(c.url)), c.selectors);
    }
    EXPECT_TRUE(
        AdBlockerService::isDomainMatch(QStringLiteral("https://a.b.Example.com/"), QStringLiteral("example.COM")));
    EXPECT_FALSE(
        AdBlockerService::isDomainMatch(QStringLiteral("https://myexample.com/"), QStringLiteral("example.com")));
}

TEST(AdBlockerService, DisabledByThePreferenceBlocksAndHidesNothing) {
    TestEnv env;
    AdBlockerService blocker;
    blocker.addBlockRule(QStringLiteral("||ads.net"));
    blocker.addTestRule(QStringLiteral("##.ad"));
    // Written before initialize(), which is where the blocker takes over the flag.
    env.preferences().setBool(QLatin1String(AdBlockerService::kEnabledKey), false);
    blocker.initialize(env.preferences());
    // The rules added above are still held; the flag alone turns the answer.
    EXPECT_FALSE(blocker.shouldBlockUrl(QStringLiteral("https://ads.net/x")));
    EXPECT_EQ(blocker.generateCssHideScript(QStringLiteral("https://a.com/")), QString());
    env.preferences().remove(QLatin1String(AdBlockerService::kEnabledKey));
    blocker.initialize(env.preferences());
    // A missing preference means enabled, and the rules from before the switch-off apply again
    // without being added anew.
    EXPECT_TRUE(blocker.shouldBlockUrl(QStringLiteral("https://ads.net/x")));
    // A value of another type keeps the flag as it was.
    env.preferences().setString(QLatin1String(AdBlockerService::kEnabledKey), QStringLiteral("false"));
    blocker.initialize(env.preferences());
    EXPECT_TRUE(blocker.isEnabled());
}

// Runs `script` in node with a stub document that records each selector it is asked for.
QString selectorsSeenByNode(const QString& script, const QString& folder) {
    // querySelectorAll() notes the selector and returns no elements, so the script has nothing to
    // hide. console.log is silenced because standard output must carry only the JSON list. The
    // script's path is argv[2], after node and the harness itself.
    const QString harness = QStringLiteral(
        "const seen = [];\n"
        "global.document = {\n"
        "  querySelectorAll(s) { seen.push(s); return []; },\n"
        "  createElement() { return {}; },\n"
        "  head: { appendChild() {} }, body: {},\n"
        "  addEventListener() {}\n"
        "};\n"
        "global.MutationObserver = class { observe() {} };\n"
        "console.log = () => {};\n"
        "eval(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
        "process.stdout.write(JSON.stringify(seen));\n");
    QFile h(folder + QStringLiteral("/harness.js"));
    h.open(QIODevice::WriteOnly);
    h.write(harness.toUtf8());
    // Both files are closed before node starts, so that it reads them complete.
    h.close();
    QFile s(folder + QStringLiteral("/script.js"));
    s.open(QIODevice::WriteOnly);
    s.write(script.toUtf8());
    s.close();
    QProcess node;
    node.start(QStringLiteral("node"), {h.fileName(), s.fileName()});
    // If the script throws, the final write is never reached and the result is empty, which fails
    // the caller's comparison.
    node.waitForFinished(60000);
    return QString::fromUtf8(node.readAllStandardOutput());
}

TEST(AdBlockerService, HidingScriptCarriesSelectorsUnchanged) {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) GTEST_SKIP() << "node is not installed";
    QTemporaryDir dir;
    AdBlockerService blocker;
    // Each selector holds something that careless quoting would damage: either kind of quote,
    // backslashes, a tab, and U+2028, which older JavaScript takes as a line end inside a string
    // literal.
    const QStringList selectors = {R"(a[title="x"])", R"(div[data-x='y'])", R"(span[class\=a\\b])", "p\ttab",
                                   QString::fromUtf8("em[title=\"\u2028\"]")};
    for (const QString& s : selectors) blocker.addTestRule(QStringLiteral("##") + s);
    const QString script = blocker.generateCssHideScript(QStringLiteral("https://example.com/"));
    const QString seen = selectorsSeenByNode(script, dir.path());
    QStringList expected;
    for (const QString& s : selectors) expected << s;
    // Both sides write compact JSON, so the texts can be compared directly, which also checks the
    // order.
    EXPECT_EQ(seen,
              QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(expected)).toJson(QJsonDocument::Compact)));
}

// The generic hiding rules of the EasyList that ships with the system's uBlock Origin package, all
// in one script: the script must parse.
TEST(AdBlockerService, HidingScriptOfEasyListGenericRulesParses) {
    const QString list = QStringLiteral(
        "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/assets/"
        "thirdparties/easylist/easylist.txt");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() || !QFile::exists(list))
        GTEST_SKIP() << "node or EasyList is not installed";
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    AdBlockerService blocker;
    int generic = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Only lines that begin with the separator are generic; those with a domain before it are
        // passed over.
        if (line.startsWith(QLatin1String("##"))) {
            blocker.addTestRule(line);
            ++generic;
        }
    }
    // A list in another format would give few rules or none, and the checks below would then pass
    // without proving anything.
    ASSERT_GT(generic, 1000);
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("hide.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(blocker.generateCssHideScript(QStringLiteral("https://example.com/")).toUtf8());
    script.close();
    QProcess node;
    // With --check node parses the script without running it, so a syntax error is told apart from
    // a failure at run time.
    node.start(QStringLiteral("node"), {QStringLiteral("--check"), script.fileName()});
    ASSERT_TRUE(node.waitForFinished(60000));
    EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    // And the selectors come back as they were.
    const QString seen =
        selectorsSeenByNode(blocker.generateCssHideScript(QStringLiteral("https://example.com/")), dir.path());
    // Taken from the blocker and not from the lines of the file, because addTestRule() ignores
    // repeated rules.
    QStringList expected = blocker.getCssRulesForUrl(QStringLiteral("https://example.com/"));
    EXPECT_EQ(seen,
              QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(expected)).toJson(QJsonDocument::Compact)));
}

}  // namespace
}  // namespace vorel::test
