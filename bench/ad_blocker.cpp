// The browser's ad blocker loaded with EasyList (the copy Debian ships with uBlock Origin) turned
// into the blocker's rule forms: "$" options and "^" dropped, "@@" rules to the whitelist, single-
// domain and generic "##" rules kept, every other syntax skipped. Measures loading, the median
// shouldBlockUrl over 10,000 addresses beside the plain rule loop, and the hiding script of a page.
#include "bench_suite.h"
#include "browser/ad_blocker_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace vorel::bench::ad_blocker {

namespace {

const char* kEasyList =
    "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/assets/"
    "thirdparties/easylist/easylist.txt";

// `generic` counts the entries of `hiding` that name no domain, so it is a part of that list's
// size and not an addition to it.
struct Rules {
    QStringList block;
    QStringList whitelist;
    QStringList hiding;
    int generic = 0;
};

// Cuts at the first "$", then removes every "^" that is left: "||ads.example.com^$third-party"
// becomes "||ads.example.com". A line made of options alone comes back empty, so both callers test
// for that before they keep the result.
QString requestRule(QString line) {
    const qsizetype dollar = line.indexOf(QLatin1Char('$'));
    if (dollar >= 0) line.truncate(dollar);
    line.remove(QLatin1Char('^'));
    return line;
}

// Sorts each line into at most one of the three lists. The order of the tests matters: foreign
// syntaxes go first, then hiding rules, then exceptions, and what remains is a block rule.
Rules readEasyList(const QByteArray& text) {
    Rules rules;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('!')) || line.startsWith(QLatin1Char('['))) continue;
        // Must run before the search for "##": "##+js" contains it and would be kept as a hiding
        // rule, while the other three markers do not and would fall through to the request rules.
        if (line.contains(QLatin1String("#@#")) || line.contains(QLatin1String("#?#")) ||
            line.contains(QLatin1String("#$#")) || line.contains(QLatin1String("##+js"))) {
            continue;
        }
        const qsizetype hide = line.indexOf(QLatin1String("##"));
        if (hide >= 0) {
            const QString domain = line.left(hide);
            // "a.com,b.com##.ad" and "~a.com##.ad" are dropped here; "a.com##.ad" and "##.ad" go
            // on, stored whole with their domain part.
            if (domain.contains(QLatin1Char(',')) || domain.contains(QLatin1Char('~'))) continue;
            rules.hiding << line;
            if (domain.isEmpty()) ++rules.generic;
            continue;
        }
        // A pattern between slashes is a regular expression. The size test keeps a lone "/", which
        // both starts and ends with a slash, from counting as one.
        if (line.startsWith(QLatin1Char('/')) && line.endsWith(QLatin1Char('/')) && line.size() > 1) continue;
        if (line.startsWith(QLatin1String("@@"))) {
            const QString rule = requestRule(line.mid(2));
            if (!rule.isEmpty() && rule.indexOf(QLatin1Char('|'), rule.startsWith(QLatin1String("||")) ? 2 : 0) < 0)
                rules.whitelist << rule;
            // Leaves even when the exception was rejected, so that it can't end up among the block
            // rules.
            continue;
        }
        const QString rule = requestRule(line);
        // "|" anchors are no part of the blocker's forms (in a wildcard rule they would read as an
        // alternation that matches everything).
        if (rule.isEmpty() || rule.indexOf(QLatin1Char('|'), rule.startsWith(QLatin1String("||")) ? 2 : 0) >= 0)
            continue;
        rules.block << rule;
    }
    return rules;
}

// Addresses like a page's requests: most clean, some from the list's own hosts and paths.
QStringList sampleUrls(const Rules& rules, int count) {
    // The fixed seed gives the same addresses on each run over the same list, which keeps timings
    // comparable.
    QRandomGenerator random(42);
    const QStringList hosts = {"www.example.com", "cdn.news-site.org", "static.shop.net", "img.gallery.io",
                               "api.social.app"};
    const QStringList paths = {"/index.html",   "/assets/app.js", "/img/photo-1234.jpg", "/api/v2/feed?page=3",
                               "/css/site.css", "/fonts/a.woff2", "/video/clip.mp4"};
    QStringList urls;
    for (int i = 0; i < count; ++i) {
        // One address in five, 2,000 of 10,000, comes from a block rule. This needs a non-empty
        // block list, as the very first address already picks from it.
        if (i % 5 == 0) {
            QString rule = rules.block[int(random.bounded(rules.block.size()))];
            rule.remove(QStringLiteral("||")).replace(QLatin1Char('*'), QStringLiteral("x"));
            urls << (rule.contains(QLatin1Char('/')) || rule.contains(QLatin1Char('.'))
                         ? QStringLiteral("https://") +
                               (rule.startsWith(QLatin1Char('/')) ? QStringLiteral("a.com") : QString()) + rule
                         : QStringLiteral("https://a.com/") + rule);
        } else {
            // The running number makes each of these addresses different, although only 35 host
            // and path pairs exist.
            urls << QStringLiteral("https://") + hosts[int(random.bounded(hosts.size()))] +
                        paths[int(random.bounded(paths.size()))] + QStringLiteral("?v=") + QString::number(i);
        }
    }
    return urls;
}

// Takes a copy because it sorts. With an even count it answers the upper of the two middle values:
// for 20 values, the one at index 10.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

VOREL_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QFile file(QString::fromLatin1(kEasyList));
    // A machine without the list ends with a message and exit code 0, so a missing package does
    // not count as a failed benchmark.
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("EasyList not installed (webext-ublock-origin-firefox): %s\n", kEasyList);
        return 0;
    }
    const QByteArray text = file.readAll();

    QElapsedTimer timer;
    timer.start();
    const Rules rules = readEasyList(text);
    const double parseMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // The load time covers construction, adding all the rules and the first query, so the lookups
    // timed below do not pay for building the automata.
    AdBlockerService blocker;
    for (const QString& r : rules.block) blocker.addBlockRule(r);
    for (const QString& r : rules.whitelist) blocker.addWhitelistRule(r);
    for (const QString& r : rules.hiding) blocker.addTestRule(r);
    (void)blocker.shouldBlockUrl(QStringLiteral("https://warm.up/"));  // the automata are built on first use
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf(
        "rules: %lld request, %lld whitelist, %lld hiding (%d generic); list read %.1f ms, rules loaded %.1f ms\n",
        static_cast<long long>(rules.block.size()), static_cast<long long>(rules.whitelist.size()),
        static_cast<long long>(rules.hiding.size()), rules.generic, parseMs, loadMs);

    const QStringList urls = sampleUrls(rules, 10000);
    std::vector<double> compiled;
    int blocked = 0;
    for (const QString& url : urls) {
        timer.restart();
        blocked += blocker.shouldBlockUrl(url) ? 1 : 0;
        compiled.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    std::printf("shouldBlockUrl: median %.2f us, max %.1f us over %lld URLs (%d blocked)\n", median(compiled),
                *std::max_element(compiled.begin(), compiled.end()), static_cast<long long>(urls.size()), blocked);

    // The plain loop, wildcard expressions compiled once so that only the loop is measured.
    std::vector<std::pair<QString, QRegularExpression>> loopBlock;
    std::vector<std::pair<QString, QRegularExpression>> loopWhite;
    auto prepare = [](const QStringList& list, auto& out) {
        for (const QString& r : list) {
            QRegularExpression re;
            if (!r.startsWith(QLatin1String("||")) && r.contains(QLatin1Char('*')))
                re = QRegularExpression(QString(r).replace(QLatin1Char('*'), QStringLiteral(".*")));
            out.emplace_back(r, re);
        }
    };
    prepare(rules.block, loopBlock);
    prepare(rules.whitelist, loopWhite);
    auto loopMatch = [](const QString& url, const std::pair<QString, QRegularExpression>& rule) {
        const QString& r = rule.first;
        if (r.startsWith(QLatin1String("||"))) {
            // Only the part up to the first slash is compared: "||ads.com/banner" looks for
            // "ads.com" anywhere in the address.
            const QStringView rest = QStringView(r).mid(2);
            const qsizetype slash = rest.indexOf(u'/');
            return url.contains(slash < 0 ? rest : rest.left(slash));
        }
        // Rule text goes into the pattern unescaped, so some rules may not compile; those match
        // nothing.
        if (r.contains(QLatin1Char('*'))) return rule.second.isValid() && rule.second.match(url).hasMatch();
        return url.contains(r);
    };
    std::vector<double> loop;
    int loopBlocked = 0;
    int disagreements = 0;
    // The loop may walk the whole rule list for one address, so it runs over just 300 of them, 60
    // of which were made from rules.
    for (int i = 0; i < 300; ++i) {
        const QString& url = urls[i];
        timer.restart();
        bool answer = false;
        bool allowed = false;
        // The whitelist goes first: a hit there leaves `answer` false and skips the block rules.
        for (const auto& rule : loopWhite)
            if (loopMatch(url, rule)) {
                allowed = true;
                break;
            }
        if (!allowed)
            for (const auto& rule : loopBlock)
                if (loopMatch(url, rule)) {
                    answer = true;
                    break;
                }
        // The clock is read before the blocker is asked again below, so that the comparison stays
        // out of the loop's time.
        loop.push_back(double(timer.nsecsElapsed()) / 1e3);
        loopBlocked += answer ? 1 : 0;
        disagreements += answer != blocker.shouldBlockUrl(url) ? 1 : 0;
    }
    std::printf("plain rule loop: median %.1f us over the first 300 URLs (%d blocked, %d disagreements)\n",
                median(loop), loopBlocked, disagreements);

    std::vector<double> scripts;
    qsizetype length = 0;
    for (int i = 0; i < 20; ++i) {
        timer.restart();
        length = blocker.generateCssHideScript(QStringLiteral("https://www.example.com/page")).size();
        scripts.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("generateCssHideScript: median %.2f ms (%lld characters)\n", median(scripts),
                static_cast<long long>(length));
    return 0;
}

}  // namespace vorel::bench::ad_blocker
